#pragma once

// The layout of one paragraph (a text without paragraph separators): bidi levels per byte, the text cut into
// level runs shaped as pieces, lines filled with parts of those pieces and closed into visual order.
//
//   TextLayoutFlow flow;
//   flow.text = "hello \u05E9\u05DC\u05D5\u05DD";
//   FlowBuilder b = flow.analyze_bidi(props, 16.0f, 200.0f);   // one pass
//   b.align = TextAlign::Start;
//   if (b.done(flow)) {
//     flow.finish_empty(b);
//   } else {
//     flow.layout_runs(b);
//     flow.finish_lines(b);
//     if (flow.lines.empty()) flow.finish_empty(b);
//   }
//   ... flow.lines: MeasuredLines with parts in visual order
//
// A pass reuses the shaped run of the piece at the same index when its level, text, size and font are
// unchanged, so laying out again at another width shapes nothing. Shaping takes the process-wide font
// registry's lock for one call. Main thread only; a builder has the flow to itself until dropped.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kgui/text/font/native_font/font_properties.h"
#include "kgui/text/font/native_font/shape_text.h"
#include "kgui/text/text_layout_flow/flow_types.h"
#include "kgui/text/text_layout_flow/line_filling.h"
#include "kgui/ui/theme/color.h"

namespace kgui {

struct Piece {
  uint8_t bd_lv = 0;
  FontProperties font;
  float font_size = 0;
  float padding_start = 0, padding_end = 0;
  uint32_t str_len = 0;
  size_t text_pos = 0;
  TextShapedRes shaped;
  std::optional<Color> color;  // a marked stretch's own colour; drawn in the style's when absent

  float width() const { return shaped.meta.total_width + padding_start + padding_end; }
};

class TextLayoutFlow;

// The state of one layout pass.
struct FlowBuilder {
  FlowBuilder(uint8_t para_level, const FontProperties& f, float size, float width)
      : filler(para_level, width), font(f), font_size(size), max_width(width) {}

  bool done(const TextLayoutFlow& flow) const;

  LineFiller filler;              // line budget, word_break and the byte position live here
  std::vector<uint32_t> run_len;  // per byte: bytes to the end of its level run
  FontProperties font;
  std::optional<Color> color;  // of the pieces being shaped (Piece::color)
  float font_size;
  float max_width;
  uint32_t piece_idx = 0;
  TextAlign align = TextAlign::Start;
  PieceClusters clusters;  // scratch: the glyph clusters of the piece being placed
};

struct ShapedPiece {
  TextShapedRes shaped;
  uint32_t len = 0;
};

class TextLayoutFlow {
 public:
  // Starts a pass: levels, run lengths and `bidi`; drops the old lines (pieces stay for reuse).
  FlowBuilder analyze_bidi(const FontProperties& font, float font_size, float max_width);
  // Shapes and places every remaining level run.
  void layout_runs(FlowBuilder& b);
  // Shapes the next `len` bytes (reusing the piece at the builder's index when it matches); the error
  // carries the level run's length when `len` exceeds it.
  std::expected<ShapedPiece, uint32_t> shape_piece(FlowBuilder& b, uint32_t len);
  // Stores the piece and places it on lines; false when the line budget ran out.
  bool break_lines(FlowBuilder& b, ShapedPiece piece);
  // Closes the pending lines and ends the pass.
  void finish_lines(FlowBuilder& b);
  // Ends a pass that made no line with one empty line at the alignment position.
  void finish_empty(FlowBuilder& b);
  // Moves the lines for a new width without breaking them again.
  void align_lines(TextAlign align, float width) { kgui::align_lines(lines, align, width, bd_lv); }

  uint8_t bd_lv = 0;
  bool bidi = false;
  BidiFlatTy bd_flat_ty = BidiFlatTy::NoFlat;
  std::string text;
  std::vector<uint8_t> bd_lvs;
  std::string last_text;
  std::vector<Piece> pieces;
  std::vector<MeasuredLine> lines;

 private:
  void end_pass(const FlowBuilder& b);
};

// The logical (group, glyph) position of paragraph byte `pos` in a piece; none when it is outside the piece
// or inside a glyph cluster.
std::optional<std::pair<uint32_t, uint32_t>> piece_at(const Piece& piece, uint32_t pos);

// A logical glyph range {start group, start glyph, end group, end glyph} of a piece in stored order.
std::array<uint32_t, 4> visual_cluster_range(const Piece& piece, std::array<uint32_t, 4> range);

// One glyph cluster of a line part (or one whole `multi_c_symbol` group): its first byte in the paragraph
// text, its x from the left of the piece's shaped run, and its advance width.
struct PartCluster {
  uint32_t pos = 0;
  float x = 0;
  float width = 0;
};

// The glyph clusters of part `p` of `piece` in stored (visual, left to right) order.
void part_clusters(const Piece& piece, const PiecePart& p, std::vector<PartCluster>& out);

// The glyph clusters of a shaped run in logical order, as line filling walks them.
void collect_clusters(const TextShapedRes& shaped, PieceClusters& out);

}  // namespace kgui
