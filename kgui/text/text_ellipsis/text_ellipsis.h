#pragma once

// The text state of a multi-line text widget: its paragraph plus what is needed to end the last visible
// line with an ellipsis symbol when the text does not fit. Each placement decides the last visible line and,
// when text is cut off after it (or the line itself is too wide), replaces it with a truncated copy that
// keeps as much text as fits before the symbol. While the symbol is shown, caret, point, word and selection
// queries on that line answer from the truncated line, and nothing after the kept text can be reached.
//
//   TextEllipsis t;
//   t.overflow = true;                         // the widget's text_overflow
//   t.para.set_style(style); t.para.set_text(text); t.para.relayout(w);
//   t.place(w, h);                             // device pixels
//   if (t.info.ellipsis) ... draw lines above info.line_top, then trunc.line and the symbol at trunc.ellipsis_x
//   uint32_t at = t.index_at_point(x, y);      // the widget's point x scale, from its origin
//
// Lengths are device pixels; offsets are bytes of the whole text. Main thread only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kgui/text/text_layout_flow/truncate_line.h"
#include "kgui/text/text_paragraph/text_paragraph.h"

namespace kgui {

struct EllipsisResult {
  bool ellipsis = false;
  float line_top = 0, line_bottom = 0;  // the last visible line's y range
  size_t para_idx = 0, line_idx = 0;
  uint32_t kept_end = 0;  // the symbol stands after this offset
  friend bool operator==(const EllipsisResult&, const EllipsisResult&) = default;
};

class TextEllipsis {
 public:
  // Lays the symbol out in the paragraph's style unless it already is.
  void measure_symbol();
  // Decides the ellipsis for the current layout at available width `avail` and visible height `visible`.
  void place(float avail, float visible);

  // The ellipsis-aware queries: as the paragraph's, but clamped to the kept text while the symbol shows.
  std::pair<float, float> caret_pos(uint32_t o) const;
  uint32_t index_at_point(float x, float y) const;
  std::optional<TextRange> select_word_at(float x, float y) const;
  void selection_rects(uint32_t a, uint32_t b, std::vector<SelRect>& out) const;

  // Builds the hit-test line and caret table (entry k: offset base + line start + k) of a truncated line.
  static void layout_hit_line(const TruncatedEllipsisLine& trunc, std::span<const Piece> pieces, uint32_t base,
                              TextHitTestLine& hit, std::vector<float>& c_xs, float width);

  TextParagraph para;
  std::string_view symbol = "...";
  bool overflow = false;
  bool measured = false;
  float width = 0;  // the symbol's
  TextLayoutFlow flow;
  TruncatedEllipsisLine trunc;
  EllipsisResult info;
  float alloc_w = 0;
  uint32_t trunc_line_start = 0;
  TextHitTestLine hit;
  std::vector<float> c_xs;

 private:
  bool shown() const { return info.ellipsis && trunc.truncated; }
};

}  // namespace kgui
