#pragma once

// Filling lines with the shaped pieces of one paragraph. Each piece (a level run, or part of one, shaped
// as a unit) is cut into parts that fit the room left on the current line, at line-break opportunities
// (`find_break`) or, with `word_break`, between grapheme clusters; a word wider than an empty line is cut
// between glyph clusters, never inside a group drawn as one symbol. Ended lines wait as pending lines,
// runs of equal level in logical order, until `close_pending` reorders and measures them.
//
//   LineFiller filler(para_level, /*max_width=*/200);
//   filler.budget = 3;                                    // at most three lines
//   for (each piece) if (!filler.place_piece(piece)) break;  // false: the budget ran out
//   filler.close_pending(BidiFlatTy::NoFlat, params, lines);
//
// Widths are in the flow's pixel unit; byte offsets are paragraph offsets unless said otherwise. The filler
// lives for one layout pass; its arrays are reused across the lines of that pass.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kgui/text/text_layout_flow/line_closing.h"

namespace kgui {

// A piece's glyphs as line filling walks them, in logical order: each glyph cluster with its byte end
// (relative to the piece) and width, and each font group as a span of those clusters.
struct PieceClusters {
  struct Cluster {
    uint32_t end = 0;
    float width = 0;
  };
  struct Group {
    uint32_t first = 0, last = 0;  // clusters [first, last)
    float width = 0;
    bool multi_c_symbol = false;  // one symbol for several characters: never cut
  };
  std::vector<Cluster> clusters;
  std::vector<Group> groups;
};

struct FillPiece {
  uint32_t index = 0;     // the piece's index in the flow
  std::string_view text;  // the piece's bytes
  uint32_t text_pos = 0;  // where they start in the paragraph
  uint8_t level = 0;
  float width = 0;  // the shaped run's width plus the paddings
  float padding_start = 0;
  const PieceClusters* clusters = nullptr;
};

class LineFiller {
 public:
  LineFiller(uint8_t para_level, float max_width) : runs_(para_level), max_width_(max_width) {}

  // Places all of a piece; false when the line budget ran out (the pass stops). `byte_pos` then tells
  // where the text that was not laid out starts.
  bool place_piece(const FillPiece& piece);

  // Ends the current line; true when the budget was already 0 (the line's parts are dropped).
  bool flush_line();

  // Ends the last line and closes every pending line into `lines` (appended), each starting where the
  // previous one ended.
  void close_pending(BidiFlatTy ty, const LineCloseParams& params, std::vector<MeasuredLine>& lines);

  uint32_t budget = 0xFFFFFFFF;  // lines that may still end
  bool word_break = false;
  uint32_t byte_pos = 0;  // paragraph bytes consumed

  // [0] left-to-right and [1] right-to-left width on the current line, [2] width consumed over the pass
  // (parts plus the room left on ended lines), [3] room left on ended lines.
  float acc[4] = {0, 0, 0, 0};

 private:
  // Where filling stands inside a piece: the next cluster, its group, and the group's width taken so far.
  struct Cursor {
    uint32_t cluster = 0;
    uint32_t group = 0;
    float group_taken = 0;
  };

  float room() const;
  float tolerance() const;
  // The byte end (relative to the piece) and width reached by taking, from `at`, whole groups that fit and
  // then clusters of the first group that does not; with `force`, at least one group or cluster.
  Cursor walk(const PieceClusters& pc, Cursor at, float room, bool force, uint32_t& end, float& width) const;
  // The cursor advanced over the clusters that end at or before `b`; `width` is what they add up to.
  static Cursor advance_to(const PieceClusters& pc, Cursor at, uint32_t b, float& width);
  void place_part(const FillPiece& piece, uint32_t s, uint32_t e, float width, float done);

  RunStack runs_;
  std::vector<std::vector<FlowRun>> pending_;
  float max_width_;
  uint32_t part_counter_ = 0;
};

}  // namespace kgui
