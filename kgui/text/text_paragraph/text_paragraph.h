#pragma once

// A multi-line text: split into paragraphs at U+000A, U+2028 and U+2029, one layout flow per paragraph,
// measured at unlimited width for its natural width and laid out for a width under an optional line limit,
// with the vertical position of every line. Lengths are device pixels; positions are byte offsets.
//
//   TextParagraph para;
//   para.set_style(style);            // px_em = font size x scale factor
//   para.set_text("hello\nworld");
//   para.relayout(std::ceil(w * scale));
//   ... para.height, para.paras[i].lines, para.paras[i].f.lines
//
// A relayout at the same width does nothing; at another width where neither width is below the natural
// width it only moves the lines; otherwise it fills the lines again, reusing every shaped piece whose
// paragraph text is unchanged. Under a line limit the first measure shapes only a prefix of the text (128
// bytes per line, cut at a grapheme boundary) and a second cycle measures the rest when that prefix did
// not fill the limit. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kgui/text/font/native_font/font_properties.h"
#include "kgui/text/i_text_edit/i_text_edit.h"
#include "kgui/text/text_edit_ev_manager/caret_direction.h"
#include "kgui/text/text_hit_test_line/text_hit_test_line.h"
#include "kgui/text/text_layout_flow/text_layout_flow.h"
#include "kgui/ui/theme/color.h"

namespace kgui {

struct TextParaStyle {
  TextAlign align = TextAlign::Start;
  FontProperties font;
  float px_em = 16.0f;
  float line_height_ratio = 1.5f;
  float para_spacing_ratio = 0.25f;
  friend bool operator==(const TextParaStyle&, const TextParaStyle&) = default;
};

enum class WordBreak : uint8_t { Normal = 0, All = 1 };

struct ParaTextPos {
  uint32_t bytes = 0;
};

struct ParaLine {
  uint32_t cluster = 0;  // the line's first byte in the whole text
  uint32_t str_len = 0;
  float top = 0;
};

struct SinglePara {
  float top = 0;
  float height = 0;
  uint32_t cluster = 0;  // the paragraph's first byte in the whole text
  TextLayoutFlow f;      // its text is the paragraph's, without the separator
  // One hit-test line and one caret x table (entry k: offset line start + k) per laid-out line, built for a
  // selectable paragraph at a width above 0.
  std::vector<TextHitTestLine> hits;
  std::vector<std::vector<float>> c_xs;
  std::vector<ParaLine> lines;
};

// A highlight rectangle of one line: left x, top y, right x (the height is one line height).
struct SelRect {
  float left = 0, top = 0, right = 0;
  friend bool operator==(const SelRect&, const SelRect&) = default;
};

// The whole text in the paragraph style.
struct TextParaStylerPlain {};

// Byte ranges [start, end) of the text, sorted by start, drawn in `color` and, with `bolder`, laid out one
// weight step heavier. A range applies from the paragraph where it starts to that paragraph's end; a range
// that starts before the end of the previous one is skipped.
struct TextParaStylerColorsMarkerRaw {
  bool bolder = false;
  uint32_t p = 0;  // cursor into `pieces`, reset at every measure and relayout cycle
  Color color;
  std::vector<std::pair<uint32_t, uint32_t>> pieces;

  // Lays out the flow (after `analyze_bidi`) with the marked stretches; the bytes not laid out.
  uint32_t layout_runs(TextLayoutFlow& flow, FlowBuilder& b, uint32_t para_start);
};

// Appends the highlight of the items of `hit` whose offsets lie in [lo, hi): adjacent segments (exactly
// equal edges) join into one rectangle at `top`.
void append_selection_runs(const TextHitTestLine& hit, uint32_t lo, uint32_t hi, float top, std::vector<SelRect>& out);

using TextParaStyler = std::variant<TextParaStylerPlain, TextParaStylerColorsMarkerRaw>;

class TextParagraph {
 public:
  void set_text(std::string_view text);
  void set_style(const TextParaStyle& style);
  // Splits and measures the text at unlimited width (nothing when measured and the prefix was enough).
  void measure();
  // Lays the text out for width `nw`, measuring first when needed.
  void relayout(float nw);
  // Builds the hit-test lines and caret tables of every laid-out line (relayout calls it when selectable).
  void layout_lines();

  // Positions and caret movement, in device pixels from the text's top left, over the laid-out lines only:
  // an offset past the last laid-out line (the line limit cut the text) is taken as that line's end, a
  // point below it lies on it. Without laid-out lines (width 0, or no hit-test lines) the caret is the
  // alignment's, a point answers offset 0 and a range has no rectangles.
  //
  // The (paragraph, line) that holds offset o; line 0 of a paragraph without lines.
  std::pair<size_t, size_t> locate_offset(uint32_t o) const;
  // The caret's x and the top of its line.
  std::pair<float, float> caret_pos(uint32_t o) const;
  // The offset under a point, and whether the point lies on the character that begins there.
  HitPos offset_at_point(float x, float y) const;
  // One caret move: (changed, new caret). Right and Left step in logical order, forward or backward as the
  // caret's paragraph runs; vertical moves keep the x of the caret where a series of them began.
  std::pair<bool, uint32_t> move_caret(uint32_t caret, CaretDirection dir, bool unit);
  // The offset on line l of paragraph p nearest to the x of the vertical moves' base caret.
  uint32_t offset_for_line_move(uint32_t caret, size_t p, size_t l);
  // Appends the highlight of the range between a and b: one rectangle per run of adjacent selected clusters.
  void selection_rects(uint32_t a, uint32_t b, std::vector<SelRect>& out) const;
  // The word under a point.
  std::optional<TextRange> word_range_at(float x, float y) const;

  bool selectable = false;
  bool rp_uncommon_chars = false;  // set_text drops U+000D and U+2028
  bool measured = false;
  bool layouted = false;
  bool tex_refreshed = false;
  bool ctx_rtl = false;
  bool measured_not_enough = false;
  bool layout_max_line_enough = false;
  bool auto_relayout = true;
  WordBreak word_break = WordBreak::Normal;
  BidiFlatTy bd_flat_ty = BidiFlatTy::NoFlat;
  TextParaStyle style;
  uint32_t max_line = 0xFFFFFFFF;
  float max_width_px = 0;
  float width = 0;
  float height = 0;
  std::string text;
  size_t measured_to = 0;
  size_t layouted_to = 0;
  TextParaStyler styler;
  std::vector<SinglePara> paras;
  std::optional<ParaTextPos> v_caret_move_base;
  std::optional<ParaTextPos> v_last_caret_move;
  float last_ui_height = 0;

 private:
  // One pass over a paragraph's flow; the bytes the line budget left out.
  uint32_t pass(SinglePara& para, float max_width, uint32_t budget, TextAlign align, bool word_break);
  void reset_measure(bool drop_paras);
  void relayout_cycle(float nw);
  // The number of leading paragraphs with laid-out lines and hit-test lines, and the end of their text.
  size_t laid_paras() const;
  uint32_t laid_end(size_t n) const;

  TextHitTestLine scratch_;  // reused for every line of layout_lines
};

}  // namespace kgui
