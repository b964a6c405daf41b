/*
 * Drives a layout pass over a paragraph and maps the resulting line parts back to glyph clusters.
 * `analyze_bidi` starts the pass; then `shape_piece` and `break_lines` alternate, as in
 * `layout_runs`, with the filler's `byte_pos` saying where the next piece starts. `finish_lines`
 * or `finish_empty` ends the pass through `end_pass`, which keeps the pieces and their text so the
 * next pass can reuse unchanged glyphs. The free functions at the end convert between logical byte
 * positions and the stored glyph order, which is reversed for right-to-left pieces.
 */
#include "kgui/text/text_layout_flow/text_layout_flow.h"

#include <span>

#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/text_layout_flow/level_runs.h"
#include "kgui/text/tools/unicode_tools.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// Past this capacity, a pass that keeps fewer than half the pieces gives the rest of the array back.
constexpr size_t kPieceCapacityKept = 32;

// The stored index of logical group or glyph `i` of `n` in a run of direction `rtl`.
size_t stored(bool rtl, size_t n, size_t i) { return rtl ? n - 1 - i : i; }

// The glyphs of a group in logical order, cut into clusters: calls `f(glyph count, byte length, width)`
// per cluster until it answers false.
template <class F>
void for_each_cluster(const TextShapedGroup& g, bool rtl, F&& f) {
  const size_t m = g.pos_list.size();
  size_t k = 0;
  while (k < m) {
    const uint32_t cluster = g.pos_list[stored(rtl, m, k)].first.cluster;
    uint32_t glyphs = 0, bytes = 0;
    float width = 0;
    // Neighbouring glyphs with the same cluster value form one cluster. Their advances add up,
    // while the byte length comes from whichever of them carries a nonzero one.
    for (; k < m && g.pos_list[stored(rtl, m, k)].first.cluster == cluster; ++k, ++glyphs) {
      const auto& [info, pos] = g.pos_list[stored(rtl, m, k)];
      if (info.str_len != 0) bytes = info.str_len;
      width += pos.x_advance;
    }
    if (!f(cluster, glyphs, bytes, width)) return;
  }
}

}  // namespace

// Consumed bytes count even if their line was dropped for lack of budget. An empty text is done at
// once.
bool FlowBuilder::done(const TextLayoutFlow& flow) const { return filler.byte_pos >= flow.text.size(); }

FlowBuilder TextLayoutFlow::analyze_bidi(const FontProperties& font, float font_size, float max_width) {
  bidi_levels(text, ParaDir::Auto, bd_lvs);
  bd_lv = paragraph_level(bd_lvs);
  FlowBuilder b(bd_lv, font, font_size, max_width);
  level_run_lengths(bd_lvs, b.run_len);
  // True only when the first level run stops short of the text, so a text entirely at one level
  // leaves it false, even a right-to-left one.
  bidi = !text.empty() && b.run_len[0] < text.size();
  lines.clear();
  return b;
}

void TextLayoutFlow::layout_runs(FlowBuilder& b) {
  // Each round asks for everything left of the level run at `byte_pos`, so the length check in
  // `shape_piece` cannot fail here.
  while (b.filler.byte_pos < text.size()) {
    std::expected<ShapedPiece, uint32_t> piece = shape_piece(b, b.run_len[b.filler.byte_pos]);
    if (!piece) klib::fatal("a piece runs past its level run");
    if (!break_lines(b, std::move(*piece))) return;
  }
}

std::expected<ShapedPiece, uint32_t> TextLayoutFlow::shape_piece(FlowBuilder& b, uint32_t len) {
  const uint32_t pos = b.filler.byte_pos;
  const uint32_t run = pos < b.run_len.size() ? b.run_len[pos] : 0;
  // The error value is the number of bytes left in the level run, the longest piece that can start
  // here.
  if (len > run) return std::unexpected(run);
  const std::string_view piece_text = std::string_view(text).substr(pos, len);
  const uint8_t level = bd_lvs[pos];
  if (b.piece_idx < pieces.size()) {
    Piece& old = pieces[b.piece_idx];
    // Slot `piece_idx` still holds the previous pass's piece. The bounds test must precede
    // `substr`, which throws on a start past the end. Position is not compared, so text that
    // merely moved is reused; nor is colour, which `break_lines` sets afresh.
    if (old.bd_lv == level && old.str_len == len && old.text_pos + old.str_len <= last_text.size() &&
        std::string_view(last_text).substr(old.text_pos, old.str_len) == piece_text && old.font_size == b.font_size &&
        old.font == b.font) {
      // This empties the old slot, so the result has to go to `break_lines`, which fills the slot
      // again.
      return ShapedPiece{std::exchange(old.shaped, TextShapedRes{}), len};
    }
  }
  ShapedPiece out{TextShapedRes{}, len};
  {
    FontRegistry& registry = font_registry();
    auto data = registry.lock();
    shape_text_with_fallback(out.shaped, registry, *data, b.font, piece_text,
                             std::span<const uint8_t>(bd_lvs).subspan(pos, len), b.font_size);
  }
  return out;
}

bool TextLayoutFlow::break_lines(FlowBuilder& b, ShapedPiece piece) {
  // Returning before `piece_idx` moves on leaves this piece uncounted, and `end_pass` then cuts
  // off its slot.
  if (b.filler.budget == 0) return false;
  const uint32_t pos = b.filler.byte_pos;
  Piece p;
  p.bd_lv = bd_lvs[pos];
  p.font = b.font;
  p.color = b.color;
  p.font_size = b.font_size;
  p.str_len = piece.len;
  p.text_pos = pos;
  p.shaped = std::move(piece.shaped);
  const uint32_t idx = b.piece_idx++;
  if (idx < pieces.size()) {
    pieces[idx] = std::move(p);
  } else {
    pieces.push_back(std::move(p));
  }
  const Piece& stored_piece = pieces[idx];
  // The cluster buffer is refilled for each piece, so it describes only the piece being placed.
  collect_clusters(stored_piece.shaped, b.clusters);
  return b.filler.place_piece(FillPiece{idx, std::string_view(text).substr(pos, piece.len), pos, stored_piece.bd_lv,
                                        stored_piece.width(), stored_piece.padding_start, &b.clusters});
}

void TextLayoutFlow::finish_lines(FlowBuilder& b) {
  // Indexed by piece, like `piece_idx` in the parts; slots left over from a longer earlier pass
  // are not read.
  std::vector<float> ems(b.piece_idx);
  for (uint32_t i = 0; i < b.piece_idx; ++i) ems[i] = pieces[i].shaped.meta.em;
  b.filler.close_pending(bd_flat_ty, {b.max_width, b.align, b.font_size, ems}, lines);
  end_pass(b);
}

void TextLayoutFlow::finish_empty(FlowBuilder& b) {
  Piece p;
  p.bd_lv = bd_lv;
  p.font = b.font;
  p.font_size = b.font_size;
  const uint32_t idx = b.piece_idx++;
  if (idx < pieces.size()) {
    pieces[idx] = std::move(p);
  } else {
    pieces.push_back(std::move(p));
  }
  // A part of zero length gives an empty text one line, with the font size as its height and a
  // start position that follows the alignment.
  PiecePart part;
  part.piece_idx = 0;
  part.bd_lv = bd_lv;
  part.left = align_start(b.align, bd_lv, b.max_width);
  MeasuredLine line;
  line.parts.push_back(part);
  line.part_ordered.push_back(0);
  line.max_em = line.max_height = b.font_size;
  line.bd_lv = line.bd_lv_max = bd_lv;
  lines.push_back(std::move(line));
  end_pass(b);
}

void TextLayoutFlow::end_pass(const FlowBuilder& b) {
  pieces.resize(b.piece_idx);
  // A capacity of 100 is given back at 40 pieces, since 100 > 80, but kept at 50.
  if (pieces.capacity() > kPieceCapacityKept && pieces.capacity() > 2 * pieces.size()) pieces.shrink_to_fit();
  // Later passes look up old pieces by their offsets in this copy, so it may change only once the
  // pass is over.
  last_text = text;
}

void collect_clusters(const TextShapedRes& shaped, PieceClusters& out) {
  out.clusters.clear();
  out.groups.clear();
  const size_t n = shaped.groups.size();
  for (size_t li = 0; li < n; ++li) {
    const TextShapedGroup& g = shaped.groups[stored(shaped.rtl, n, li)];
    PieceClusters::Group group{static_cast<uint32_t>(out.clusters.size()), 0, 0, g.multi_c_symbol};
    for_each_cluster(g, shaped.rtl, [&](uint32_t cluster, uint32_t, uint32_t bytes, float width) {
      // Glyph offsets count from the group and group offsets from the piece: a group at 4 with a
      // 3-byte cluster at 2 ends that cluster at 9.
      out.clusters.push_back({g.cluster + cluster + bytes, width});
      group.width += width;
      return true;
    });
    // A group without glyphs still covers its bytes.
    if (out.clusters.size() == group.first) out.clusters.push_back({g.cluster + g.str_len, 0});
    group.last = static_cast<uint32_t>(out.clusters.size());
    out.groups.push_back(group);
  }
}

// Gives the logical group holding paragraph byte `pos` and the number of glyphs before it in that
// group. The result is empty outside the piece, its end included, and inside a cluster.
std::optional<std::pair<uint32_t, uint32_t>> piece_at(const Piece& piece, uint32_t pos) {
  if (pos < piece.text_pos) return std::nullopt;
  const uint32_t p = pos - static_cast<uint32_t>(piece.text_pos);
  if (p >= piece.str_len) return std::nullopt;
  const auto& groups = piece.shaped.groups;
  const bool rtl = piece.shaped.rtl;
  const size_t n = groups.size();
  size_t lo = 0, hi = n;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const TextShapedGroup& g = groups[stored(rtl, n, mid)];
    if (p < g.cluster) {
      hi = mid;
    } else if (p >= g.cluster + g.str_len) {
      lo = mid + 1;
    } else {
      lo = hi = mid;
      break;
    }
  }
  if (lo >= n) klib::fatal("a position of a piece lies in none of its groups");
  const TextShapedGroup& g = groups[stored(rtl, n, lo)];
  uint32_t q = p - g.cluster;
  if (q == 0) return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(lo), 0};
  std::optional<std::pair<uint32_t, uint32_t>> found;
  uint32_t count = 0;
  for_each_cluster(g, rtl, [&](uint32_t, uint32_t glyphs, uint32_t bytes, float) {
    count += glyphs;
    // With clusters of 1 and 2 bytes drawn by 1 and 2 glyphs, offset 3 drops to 2 after the first
    // and matches the second, giving a count of 3.
    if (q == bytes) {
      found = std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(lo), count};
      return false;
    }
    if (q < bytes) return false;  // inside a cluster: callers pass cluster boundaries only
    q -= bytes;
    return true;
  });
  return found;
}

// Turns a logical range of (group, glyph) pairs into stored order. Right-to-left pieces swap the
// ends: with two groups of 3 glyphs, (0,0) to (1,1) becomes (0,2) to (2,0), where (2,0) is the end
// of the run.
std::array<uint32_t, 4> visual_cluster_range(const Piece& piece, std::array<uint32_t, 4> range) {
  if (!piece.shaped.rtl) return range;
  const auto& groups = piece.shaped.groups;
  const size_t count = groups.size();
  auto mirror = [&](uint32_t g, uint32_t k) -> std::pair<uint32_t, uint32_t> {
    if (g >= count) return {0, 0};
    size_t sg = count - 1 - g;
    const size_t n = groups[sg].pos_list.size();
    if (k > n) klib::fatal("a glyph index past its group");
    size_t idx = n - k;
    // Forward to the first group that holds the index; the end of the run is (count, 0).
    while (sg < count && idx >= groups[sg].pos_list.size()) {
      idx -= groups[sg].pos_list.size();
      ++sg;
      // Without this stop, a following group that has no glyphs would be skipped too, as 0 >= 0
      // holds there.
      if (idx == 0) break;
    }
    return {static_cast<uint32_t>(sg), static_cast<uint32_t>(idx)};
  };
  const auto [sg, sk] = mirror(range[2], range[3]);
  const auto [eg, ek] = mirror(range[0], range[1]);
  return {sg, sk, eg, ek};
}

void part_clusters(const Piece& piece, const PiecePart& p, std::vector<PartCluster>& out) {
  out.clear();
  const auto& groups = piece.shaped.groups;
  const auto ng = static_cast<uint32_t>(groups.size());
  // The piece's end lies in no group, so a part reaching it gets the end-of-run pair (ng, 0).
  const auto s = piece_at(piece, p.cluster).value_or(std::pair<uint32_t, uint32_t>{ng, 0});
  const auto e = piece_at(piece, p.cluster + p.str_len).value_or(std::pair<uint32_t, uint32_t>{ng, 0});
  const auto [g0, i0, g1, i1] = visual_cluster_range(piece, {s.first, s.second, e.first, e.second});
  if (g0 > ng) klib::fatal("a line part starts past its piece's groups");
  float u = 0;
  for (uint32_t g = 0; g < g0; ++g) u += groups[g].meta.total_width;
  if (g0 > g1) return;
  // An end index of 0 means that nothing of group `g1` belongs to the part, so the loop stops
  // before it.
  for (uint32_t g = g0; g <= g1 && g < ng && !(g == g1 && i1 == 0); ++g) {
    const TextShapedGroup& group = groups[g];
    const auto t = static_cast<uint32_t>(group.cluster + piece.text_pos);
    if (group.multi_c_symbol) {
      out.push_back({t, u, group.meta.total_width});
    } else {
      const size_t count = group.pos_list.size();
      const size_t end = g == g1 ? i1 : count;
      if (end > count) klib::fatal("a line part ends past its group's glyphs");
      size_t j = g == g0 ? i0 : 0;
      float x = u;
      // Positions count from the start of the whole shaped piece, not of the part, so glyphs
      // before the part's first one still push `x` along.
      for (size_t k = 0; k < j && k < count; ++k) x += group.pos_list[k].second.x_advance;
      while (j < end) {
        const uint32_t cluster = group.pos_list[j].first.cluster;
        float adv = 0;
        for (; j < end && group.pos_list[j].first.cluster == cluster; ++j) adv += group.pos_list[j].second.x_advance;
        out.push_back({t + cluster, x, adv});
        x += adv;
      }
    }
    u += group.meta.total_width;
  }
}

}  // namespace kgui
