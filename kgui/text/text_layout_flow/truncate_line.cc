/*
 * Shortens one laid-out line so that an ellipsis symbol fits beside it, working on a copy and
 * leaving the flow as it is. Part widths carry the state: a backward walk in logical order shrinks
 * them, and a width of zero marks a part as gone. The surviving parts are then placed from left to
 * right, and the logical order is rewritten through `kept_map` to their new indices.
 */
#include "kgui/text/text_layout_flow/truncate_line.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "klib/macros/fatal.h"
#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui {
namespace {

constexpr uint32_t kDropped = 0xFFFFFFFF;

// The items come in visual order, so in right-to-left text the clusters below a byte are no prefix
// of the list; hence the test of each one.
float sum_width(const std::vector<PartCluster>& items, uint32_t below) {
  float w = 0;
  for (const PartCluster& c : items) {
    if (c.pos < below) w += c.width;
  }
  return w;
}

// The part must have a `piece_idx`; both callers test it first.
const Piece& piece_of(const TextLayoutFlow& flow, const PiecePart& part) {
  if (*part.piece_idx >= flow.pieces.size()) klib::fatal("a line part names a piece past the flow");
  return flow.pieces[*part.piece_idx];
}

}  // namespace

void truncate_line(const TextLayoutFlow& flow, size_t line_idx, TextAlign align, TruncatedEllipsisLine& out,
                   float avail, float ellipsis) {
  out.truncated = false;
  if (line_idx >= flow.lines.size()) return;
  const MeasuredLine& src = flow.lines[line_idx];
  out.rtl = src.bd_lv % 2 == 1;
  out.kept_end = src.cluster + src.str_len;
  out.line.cluster = src.cluster;
  out.line.pad_top = src.pad_top;
  out.line.total_width = src.total_width;
  out.line.bd_lv = src.bd_lv;
  out.line.bd_lv_max = src.bd_lv_max;
  out.line.parts = src.parts;
  auto& parts = out.line.parts;
  float h = 0;
  for (const PiecePart& p : parts) h += p.width;

  if (!parts.empty() && h + ellipsis > avail) {
    for (size_t k = src.part_ordered.size(); k-- > 0 && h + ellipsis > avail;) {
      PiecePart& part = parts.at(src.part_ordered[k]);
      if (!part.piece_idx || part.str_len == 0) {
        h -= part.width;
        part.width = 0;
        out.kept_end = std::min(out.kept_end, part.cluster);
        continue;
      }
      part_clusters(piece_of(flow, part), part, out.items);
      klib::grapheme_bounds(std::string_view(flow.text).substr(part.cluster, part.str_len), out.graphemes);
      out.graphemes.pop_back();  // the part's end: the part is whole there
      for (size_t g = out.graphemes.size(); g-- > 0;) {
        const uint32_t boundary = part.cluster + out.graphemes[g];
        // With avail 120, ellipsis 12 and h 130, a last part of four 10-wide clusters shrinks 40,
        // 30, 20, 10 until h is 100, within the 108 left for text. A boundary inside a glyph
        // cluster still counts that cluster whole, so h stays too large and the cut moves on to
        // the cluster's start.
        const float w = std::min(part.width, sum_width(out.items, boundary));
        h += w - part.width;
        part.width = w;
        out.kept_end = std::min(out.kept_end, boundary);
        if (h + ellipsis <= avail) break;
      }
    }
  }

  // The last kept part ends at its last kept cluster.
  for (size_t k = src.part_ordered.size(); k-- > 0;) {
    PiecePart& part = parts.at(src.part_ordered[k]);
    if (!(part.width > 0)) continue;
    if (part.piece_idx && part.str_len > 0) {
      part_clusters(piece_of(flow, part), part, out.items);
      part.width = std::fmin(part.width, sum_width(out.items, out.kept_end));
    }
    break;
  }

  float l = 0;
  for (const PiecePart& p : parts) l += p.width;
  const float start = align_start(align, src.bd_lv, avail - l);
  out.kept_map.assign(parts.size(), kDropped);
  float x = start;
  uint32_t kept = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    // This test must match the one in `erase_if`, since `kept` predicts the index after the erase:
    // widths 20, 0, 15 map to 0, kDropped, 1.
    if (!(parts[i].width > 0)) continue;
    parts[i].left = x;
    x += parts[i].width;
    out.kept_map[i] = kept++;
  }
  std::erase_if(parts, [](const PiecePart& p) { return !(p.width > 0); });
  out.line.part_ordered.clear();
  for (uint32_t i : src.part_ordered) {
    if (out.kept_map.at(i) != kDropped) out.line.part_ordered.push_back(out.kept_map[i]);
  }
  out.width = l;
  out.left = start;
  out.line.str_len = out.kept_end - src.cluster;
  out.ellipsis_x = out.rtl ? (l == 0 ? 0 : start - ellipsis) : l + start;
  // Set even when nothing had to be cut: it says that the record is filled.
  out.truncated = true;
}

}  // namespace kgui
