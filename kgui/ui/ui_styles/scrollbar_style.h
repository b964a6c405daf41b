#pragma once

// The scroll bar of a scroll box: the thumb's length and position, the mapping of a thumb drag back to a
// scroll position, and the coloured geometry of track and thumb.
//
//   Rect thumb = scrollbar_thumb(theme.scrollbar, box, scroll_pos, scroll_len);
//   if (auto pos = thumb_drag_position(drag, thumb, box_len, content_len)) scroll_pos = *pos;
//   render_scrollbar(ctx, theme.scrollbar, box, thumb, /*horizontal=*/false);
//
// Everything is told along y (a vertical bar at the box's right edge). A horizontal bar is the same with x
// and y exchanged: callers transpose their rectangles in and out (`transposed`), and `render_scrollbar`
// transposes the emitted points back.
//
// The thumb is never longer than the track: a `min_thumb_len` at or above the viewport length gives a thumb
// that covers the track, and dragging it then leaves the position where it is.

#include <optional>
#include <vector>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

class UiContextData;

// x and y exchanged.
inline Rect transposed(Rect r) { return Rect{r.top, r.left, r.bottom, r.right}; }

// The track strip of `box`: its right `thickness` units, top to bottom.
Rect scrollbar_track(const ScrollbarStyle& style, Rect box);

// The thumb in `box` for content of length `scroll_len` scrolled by `scroll_pos`. Not clamped: while the
// content is overscrolled the thumb moves past the track's ends, keeping its length.
Rect scrollbar_thumb(const ScrollbarStyle& style, Rect box, float scroll_pos, float scroll_len);

// Where a thumb drag puts the content.
struct ThumbDrag {
  float start_y = 0;       // the pointer where the drag began
  float start_scroll = 0;  // the scroll position then
  float y = 0;             // the pointer now
};

// The scroll position for the pointer at `drag.y`, with `box_len` the viewport length and `content_len` the
// laid-out content length: the free track (box_len - thumb length) maps onto (content_len - box_len). None
// when the thumb has no free track to move in; 0 when the content does not overflow.
std::optional<float> thumb_drag_position(const ThumbDrag& drag, Rect thumb, float box_len, float content_len);

// The filled rounded thumb as a strip of (upper, lower) vertex pairs swept left to right, its corners
// sampled at device-pixel spacing (`scale` device pixels per unit): 8n points with n = ceil(r·scale/√2), or
// the four corners of the rectangle when the radius is 0. The radius is thickness / 2, at most half the
// thumb's shorter side.
std::vector<Vec2> thumb_strip(Rect thumb, float thickness, float scale);

// Records the track (four vertices in track_color) and then the thumb (in thumb_color) on the current row.
void render_scrollbar(UiContextData& ctx, const ScrollbarStyle& style, Rect box, Rect thumb, bool horizontal);

}  // namespace kgui
