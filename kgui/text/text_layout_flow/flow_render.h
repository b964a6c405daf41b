#pragma once

// Recording laid-out lines as glyph runs: each visible part of a line hands the glyph range of its piece's
// shaped run to the frame's text-run recorder, clipped to the current clip. Geometry in, positions out are
// logical units; the flow's own lengths are device pixels (divided by the scale).
//
//   TextDrawTarget target{ctx.meta.scale, ctx.current_clip(), [&](const TextRunRecord& r) { ... }};
//   render_line(flow, flow.lines[0], line_box, style, target, /*x_start=*/0);
//
// Nothing here changes the flow or shapes anything.

#include <functional>

#include "kgui/text/text_layout_flow/text_layout_flow.h"
#include "kgui/ui/theme/text_style.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// One glyph run to draw: the glyphs of `piece`'s shaped run from `run_offset` on, `width` wide, placed with
// their range's left at `left` and the line's glyph top at `y` (all logical units).
struct TextRunRecord {
  Color color;
  const Piece* piece = nullptr;
  float run_offset = 0;
  float width = 0;
  float left = 0;
  float y = 0;
};

// Where text is recorded: the scale (device pixels per logical unit), the current clip, and the recorder.
struct TextDrawTarget {
  float scale = 1;
  Rect clip;
  std::function<void(const TextRunRecord&)> push_text_run;
};

// Whether two rectangles overlap on both axes, intervals half-open: touching edges do not overlap; a
// zero-length interval is a point inside [start, end) of the other; two points never overlap.
bool rects_overlap(const Rect& a, const Rect& b);

// The baseline's distance below a line's top: half the extra leading plus 0.875 of the font size.
float baseline_offset(const TextStyle& style);

// The top cut (device pixels) and top offset (logical) of a piece's glyphs within a line.
std::pair<float, float> glyph_top(const Piece& piece, const TextStyle& style, float scale);

// Records one part of a line in rectangle `rect` (the line's box), from x start `x_start`.
void push_run(const TextLayoutFlow& flow, const PiecePart& part, const Rect& rect, const TextStyle& style,
              TextDrawTarget& target, float x_start, float top_cut, float top_offset);

// Records one line in its box; answers the x start.
float render_line(const TextLayoutFlow& flow, const MeasuredLine& line, const Rect& rect, const TextStyle& style,
                  TextDrawTarget& target, float x_start);

}  // namespace kgui
