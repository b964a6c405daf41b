/*
 * Computes the track and thumb rectangles of a scroll bar, turns a dragged thumb back into a
 * scroll position and records both shapes as strips. scrollbar_thumb and thumb_drag_position apply
 * the same ratio, (content - viewport) / free track, in opposite directions, so a change to one
 * must be matched in the other. The geometry is worked out for a vertical bar, and
 * render_scrollbar swaps the finished points for a horizontal one.
 */
#include "kgui/ui/ui_styles/scrollbar_style.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"

namespace kgui {

Rect scrollbar_track(const ScrollbarStyle& style, Rect box) {
  return Rect{box.right - style.thickness, box.top, box.right, box.bottom};
}

Rect scrollbar_thumb(const ScrollbarStyle& style, Rect box, float scroll_pos, float scroll_len) {
  const float v = box.bottom - box.top;
  const float c = scroll_len;
  float top = box.top;
  float bottom = box.bottom;
  if (c != 0 && c > v) {
    // With v = 100, c = 1000 and a minimum of 20 this is 80 * 0.1 + 20 = 28; the outer min stops a
    // larger minimum from outgrowing the track.
    const float len = std::min((v - style.min_thumb_len) * (v / c) + style.min_thumb_len, v);
    const float free = v - len;
    // Scrolled to 900 in that example, 900 / (900 / 72) = 72 is the end of the free track. Without
    // free track the division is skipped.
    top = box.top + (free > 0 ? scroll_pos / ((c - v) / free) : 0.0f);
    bottom = top + len;
  }
  const float left = box.right - style.thickness;
  return Rect{std::min(left, box.right), std::min(top, bottom), std::max(left, box.right), std::max(top, bottom)};
}

std::optional<float> thumb_drag_position(const ThumbDrag& drag, Rect thumb, float box_len, float content_len) {
  if (!(content_len > box_len)) return 0.0f;
  const float free = box_len - (thumb.bottom - thumb.top);
  if (!(free > 0)) return std::nullopt;
  const float ratio = (content_len - box_len) / free;
  // Equals start_scroll + ratio * pointer movement: from 450, moving 36 at a ratio of 12.5 gives
  // 900.
  float pos = ratio * (drag.start_scroll / ratio + (drag.y - drag.start_y));
  pos = std::isnan(pos) ? content_len : std::min(content_len, pos);
  return std::max(pos, 0.0f);
}

std::vector<Vec2> thumb_strip(Rect thumb, float thickness, float scale) {
  const float half_short = std::min(thumb.right - thumb.left, thumb.bottom - thumb.top) / 2;
  float r = thickness / 2;
  if (!(r <= half_short)) r = half_short;
  const Rect& t = thumb;
  if (r == 0) return {{t.left, t.top}, {t.left, t.bottom}, {t.right, t.top}, {t.right, t.bottom}};

  const float p = 1 / scale;
  const double rows = std::ceil(static_cast<double>(r / p / 1.4142135f));
  // Clamped before the cast, because converting an out-of-range double to uint32_t is undefined; a
  // NaN compares false and gives 0.
  const uint32_t n = rows > 0 ? static_cast<uint32_t>(std::min<double>(rows, std::numeric_limits<uint32_t>::max())) : 0;
  std::vector<float> a(n);
  std::vector<float> b(n);
  for (uint32_t k = 0; k < n; ++k) {
    a[k] = static_cast<float>(k) * p;
    // k stays below r / (p * √2), so a[k] is under r / √2 and the root is not taken of a negative
    // number.
    b[k] = std::sqrt(r * r - a[k] * a[k]);
  }
  std::vector<Vec2> out;
  append_rounded_slices(t.left + r, t.right - r, t.top + r, t.bottom - r, a, b, out);
  return out;
}

void render_scrollbar(UiContextData& ctx, const ScrollbarStyle& style, Rect box, Rect thumb, bool horizontal) {
  const Rect track = scrollbar_track(style, box);
  std::vector<Vec2> track_points{
      {track.left, track.top}, {track.left, track.bottom}, {track.right, track.top}, {track.right, track.bottom}};
  std::vector<Vec2> thumb_points = thumb_strip(thumb, style.thickness, ctx.meta.scale);
  if (horizontal) {
    for (std::vector<Vec2>* points : {&track_points, &thumb_points}) {
      for (Vec2& v : *points) v = Vec2{v.y, v.x};
    }
  }
  // The track goes first so that the thumb is painted over it.
  ctx.push_strip_points(track_points, Vec2{}, style.track_color);
  ctx.push_strip_points(thumb_points, Vec2{}, style.thumb_color);
}

}  // namespace kgui
