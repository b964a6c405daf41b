#pragma once

// The hit-test form of one laid-out line: its glyph clusters as items (text offset, extent, bidi level), a
// zero-width edge item at each visual end, segments that cover the line box, and two kinds of redirection:
// `redirects` send the empty space before the first item and after the last one (overflow included) to the
// nearest edge item; `caret_redirects` decide, at boundaries between runs of different direction, which item
// and which x a point in the leading or trailing half of an item stands for.
//
//   TextHitTestLine line;                      // one scratch line, reused for every line of a layout
//   line.reset();
//   line.items.push_back({.id = 0, .left = 0, .width = 8, .bd_lv = 0});   // one per glyph cluster
//   line.items.push_back({.id = 1, .left = 8, .width = 8, .bd_lv = 0});
//   line.build(/*start=*/0, /*end=*/2, /*width=*/100);
//   line.settle_end_run_caret();
//   std::optional<HitX> h = line.hit_x(11);   // item id 1, side true, caret x 8
//
// x = 0 is the left edge of the line box, in the layout's units (device pixels for a paragraph). Offsets are
// byte offsets in the text of the paragraph's owner. Internal invariants (a level above 126, an index named
// by a rule out of range) end the program. Reset keeps the storage of every array and map.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kgui/text/text_layout_flow/text_layout_flow.h"

namespace kgui {

enum class TextItemFake : uint8_t { NotFake = 0, PieceStart = 1, PieceEnd = 2 };

struct TextItem {
  uint32_t id = 0;  // text offset of the cluster's first byte; for an edge item the piece's start or end
  uint32_t seg_id = UINT32_MAX;
  float left = 0;
  float width = 0;
  uint8_t bd_lv = 0;
  TextItemFake fake = TextItemFake::NotFake;
};

struct HitSegMeta {
  uint32_t id = 0;
  uint32_t item_idx = 0;
  bool is_ext = false;  // an edge segment over empty space: answers only through `redirects`
  uint8_t bd_lv = 0;
};

struct HitTestSegFlags {
  static constexpr uint8_t INCLUDE_LEFT = 1;   // x == left belongs to the segment
  static constexpr uint8_t INCLUDE_RIGHT = 2;  // x == left + width belongs to it
};

struct HitTestSeg {
  float left = 0;
  float width = 0;
  HitSegMeta meta;
  uint8_t flg = 0;
  float right() const { return left + width; }
};

struct HitTestLine {
  std::vector<HitTestSeg> segs;
};

// A hit: the chosen item, whether the point lies on that item itself (at or past its logical start) or
// before it, and the caret x.
struct HitX {
  uint32_t item_idx = 0;
  uint32_t id = 0;  // the item's text offset
  bool side = false;
  float x = 0;
};

struct CaretRedirect {
  uint32_t item_idx = 0;
  float x = 0;
  bool before = false;  // the point lies on the character before the named item (side false)
};

// What `settle_end_run_caret` changed: the caret of `offset` belongs at `x`.
struct SettledCaret {
  bool differs = false;
  uint32_t offset = 0;
  float x = 0;
};

class TextHitTestLine {
 public:
  // Empties the line, keeping the storage.
  void reset();
  // Completes the line after the caller pushed its text items; start and end are the text offsets of the
  // line's logical start and end, width the x of the line box's right edge.
  void build(uint32_t start, uint32_t end, float width);
  // Settles the caret at the visual end of a line whose outermost run runs against the base direction.
  std::optional<SettledCaret> settle_end_run_caret();

  // The item at whose start the caret goes for x; none when x lies outside every segment.
  std::optional<HitX> hit_x(float x) const;
  // hit_x, or, where that finds nothing, the nearest segment's answer; none only for a line without segments.
  std::optional<HitX> hit_x_nearest(float x) const;
  // The caret stop of this line (row `row` of `lines`) nearest to x, kept off the end of a wrapped line.
  std::optional<HitX> hit_for_line_move(std::span<const MeasuredLine> lines, size_t row, float x) const;

  // Pushes one item per glyph cluster (one per `multi_c_symbol` group) of `line`'s parts; offsets are the
  // paragraph's plus `base`; with `cut`, only items whose paragraph offset lies below it.
  void push_line_items(const MeasuredLine& line, std::span<const Piece> pieces, uint32_t base,
                       std::optional<uint32_t> cut = std::nullopt);

  static uint64_t caret_key(uint32_t seg, bool leading) { return (uint64_t{seg} << 1) | (leading ? 1 : 0); }

  uint32_t text_pieces = 0;
  uint32_t text_items = 0;
  std::vector<TextItem> items;
  HitTestLine line;
  uint32_t seg_id = 0;
  // segment id -> (item index, the segment lies before the item)
  std::unordered_map<uint32_t, std::pair<uint32_t, bool>> redirects;
  // caret_key(segment id, leading half) -> redirect
  std::unordered_map<uint64_t, CaretRedirect> caret_redirects;

 private:
  void push_edge(float from, float to, uint32_t item_idx, uint8_t level, bool include_left, bool before);
  void caret_pass(size_t first, uint8_t base_level);
};

// The caret x of every offset start .. start + n - 1 of a built line: each item's quarter-point hit (the
// right quarter for a right-to-left item), the settled caret over it, then every offset no item starts at
// takes the x of the offset before it (the first keeps -1 when no item starts there).
void fill_caret_table(const TextHitTestLine& line, uint32_t start, size_t n, const std::optional<SettledCaret>& settled,
                      std::vector<float>& out);

// Stable sort of segments by left, ties by width.
void sort_segments(std::span<HitTestSeg> segs);

}  // namespace kgui
