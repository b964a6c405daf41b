// A laid-out line as hit-test items (one per glyph cluster), and its caret x table.

#include <cassert>

#include "kgui/text/text_hit_test_line/text_hit_test_line.h"
#include "klib/macros/fatal.h"

namespace kgui {

void TextHitTestLine::push_line_items(const MeasuredLine& ml, std::span<const Piece> pieces, uint32_t base,
                                      std::optional<uint32_t> cut) {
  std::vector<PartCluster> clusters;
  for (const PiecePart& p : ml.parts) {
    if (p.str_len == 0) continue;
    if (!p.piece_idx) klib::fatal("a line part with text belongs to no piece");
    if (*p.piece_idx >= pieces.size()) klib::fatal("a line part names a piece past the flow");
    const Piece& piece = pieces[*p.piece_idx];
    // Where the part starts inside its run: a right-to-left part is measured from the run's far end.
    const float tw = piece.shaped.meta.total_width;
    const float x0 = p.bd_lv % 2 == 1 ? (piece.padding_start + tw + piece.padding_end) - (p.shaped_offset + p.width) -
                                            piece.padding_end
                                      : p.shaped_offset - piece.padding_start;
    // The shift puts the x where the part begins inside its run on p.left. For a left-to-right
    // part with left 50, shaped_offset 30 and no start padding, origin is 20, so a cluster at run
    // x 30 lands at 50.
    const float origin = p.left - x0;
    part_clusters(piece, p, clusters);
    for (const PartCluster& c : clusters) {
      if (cut && c.pos >= *cut) continue;
      items.push_back({base + c.pos, UINT32_MAX, origin + c.x, c.width, p.bd_lv, TextItemFake::NotFake});
    }
  }
}

void fill_caret_table(const TextHitTestLine& line, uint32_t start, size_t n, const std::optional<SettledCaret>& settled,
                      std::vector<float>& out) {
  out.assign(n, -1.0f);
  auto entry = [&](uint32_t offset) -> float& {
    if (offset < start || offset - start >= n) klib::fatal("a caret offset lies outside its line");
    return out[offset - start];
  };
  for (const TextItem& item : line.items) {
    // The start edge carries the line's start offset and would overwrite the caret of the
    // character there. The end edge is probed, so n must also cover its offset.
    if (item.fake == TextItemFake::PieceStart) continue;
    // A quarter in from the logical start stays inside the leading half, clear of both boundaries:
    // a right-to-left item at 20 with width 10 is probed at 27.5.
    const float probe =
        item.bd_lv % 2 == 1 ? item.left + item.width - item.width * 0.25f : item.left + item.width * 0.25f;
    std::optional<HitX> h = line.hit_x(probe);
    assert(h && "an item's own quarter point hits nothing");
    if (!h) h = line.hit_x_nearest(probe);
    if (h) entry(item.id) = h->x;
  }
  // Written after the probes, which see the swapped redirects, and before the fill, so later bytes
  // of the same cluster inherit the settled x.
  if (settled && settled->differs) entry(settled->offset) = settled->x;
  for (size_t k = 1; k < n; ++k) {
    if (out[k] == -1.0f) out[k] = out[k - 1];
  }
}

}  // namespace kgui
