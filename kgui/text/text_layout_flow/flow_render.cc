/*
 * Turns a closed line into glyph-run records for the target's recorder. render_line drops the line
 * if its box misses the clip, then hands each part that reaches past the x start to push_run, with
 * the cut and offset from glyph_top. push_run works in device pixels, trims padding and whatever
 * lies outside the box, and divides by the scale only when it records.
 */
#include "kgui/text/text_layout_flow/flow_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

bool axis_overlap(float a0, float a1, float b0, float b1) {
  const bool a_point = a0 == a1, b_point = b0 == b1;  // NaN bounds count as length
  if (!a_point && !b_point) return a0 < b1 && a1 > b0;
  if (a_point && b_point) return false;
  // The point must lie in the half-open length: 5 is inside [5, 9), 9 is not.
  const float p = a_point ? a0 : b0;
  return a_point ? (b0 <= p && p < b1) : (a0 <= p && p < a1);
}

uint32_t ink_height(const TextShapedMeta& m) {
  const float h = std::ceil(m.y_max - m.y_min);
  // Written as a negation so that NaN gives 0 too; the cap below keeps the cast in range.
  if (!(h > 0)) return 0;
  if (h >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(h);
}

}  // namespace

bool rects_overlap(const Rect& a, const Rect& b) {
  return axis_overlap(a.left, a.right, b.left, b.right) && axis_overlap(a.top, a.bottom, b.top, b.bottom);
}

float baseline_offset(const TextStyle& style) {
  return ((style.line_height_ratio - 1) * 0.5f + 1 - 0.125f) * style.font_size;
}

std::pair<float, float> glyph_top(const Piece& piece, const TextStyle& style, float scale) {
  // Device pixels from the line's top to the ink's top. With font size 16, ratio 1.5 and scale 2
  // the baseline is at 18, so y_min -30 gives an offset of 3 and y_min -40 a cut of 4.
  const float a = (piece.shaped.meta.y_min / scale + baseline_offset(style)) * scale;
  if (a < 0) return {-a, 0};
  return {0, a / scale};
}

void push_run(const TextLayoutFlow& flow, const PiecePart& part, const Rect& rect, const TextStyle& style,
              TextDrawTarget& target, float x_start, float top_cut, float top_offset) {
  if (x_start > part.left + part.width || !part.piece_idx) return;
  if (*part.piece_idx >= flow.pieces.size()) klib::fatal("a line part names a piece past the flow");
  const Piece& piece = flow.pieces[*part.piece_idx];
  if (top_cut > static_cast<float>(ink_height(piece.shaped.meta))) return;
  const float s = target.scale;

  float r = part.shaped_offset;
  float f = r + part.width;
  // An odd-level piece is measured from its other end: with a total of 100, offset 10 and width
  // 30, the range 10..40 becomes 60..90.
  if (piece.bd_lv % 2 == 1) {
    const float t = piece.padding_start + piece.shaped.meta.total_width + piece.padding_end;
    const float mirrored_r = t - f;
    f = t - r;
    r = mirrored_r;
  }
  const float o = flow.bd_lv % 2 == 0 ? piece.padding_start : piece.padding_end;
  if (o > f) return;

  const float box_top = std::min(rect.bottom, rect.top + top_offset);
  if (!rects_overlap({rect.left, box_top, rect.right, rect.bottom}, target.clip)) return;

  const float p = x_start + part.left;
  const float right = rect.right * s;
  float start = std::min(right, rect.left * s + std::max(p, 0.0f));
  // The padding is taken off once; a part that starts left of the box loses its hidden width from the run.
  float g = (r - o) + std::max(-p, 0.0f);
  // The part begins inside the padding, so its glyphs start later: padding 4 at offset 0 moves the
  // start right by 4 and reads the run from 0.
  if (g < 0) {
    start = std::min(right, start - g);
    g = 0;
  }
  if (right - start == 0) return;
  const float visible = f - o - g;
  if (visible < 0 || r - o >= piece.shaped.meta.total_width) return;
  const float end = std::max(start, start + std::min(visible, right - start));
  target.push_text_run({piece.color.value_or(style.color), &piece, g / s, (end - start) / s, start / s,
                        (box_top - top_offset) + baseline_offset(style) - top_cut / s});
}

float render_line(const TextLayoutFlow& flow, const MeasuredLine& line, const Rect& rect, const TextStyle& style,
                  TextDrawTarget& target, float x_start) {
  const float top = std::min(rect.top + line.pad_top / target.scale, rect.bottom);
  if (!rects_overlap({rect.left, top, rect.right, rect.bottom}, target.clip)) return x_start;
  for (const PiecePart& part : line.parts) {
    if (!part.piece_idx || !(part.left + part.width > x_start)) continue;
    if (*part.piece_idx >= flow.pieces.size()) klib::fatal("a line part names a piece past the flow");
    const auto [cut, offset] = glyph_top(flow.pieces[*part.piece_idx], style, target.scale);
    push_run(flow, part, rect, style, target, x_start, cut, offset);
  }
  return x_start;
}

}  // namespace kgui
