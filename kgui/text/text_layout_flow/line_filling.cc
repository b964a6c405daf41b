/*
 * Cuts shaped pieces into line parts and queues the ended lines until they are closed.
 * `place_piece` compares what is left of a piece with `room()`: it goes down whole, or `walk`
 * finds how far it fits, `find_break` picks the break and `advance_to` turns that into a cluster
 * position. `place_part` adds to the widths that `room()` subtracts, and `flush_line` zeroes them.
 * `close_pending` comes last, ends the open line itself and turns the queued runs into measured
 * lines.
 */
#include "kgui/text/text_layout_flow/line_filling.h"

#include <algorithm>
#include <limits>

#include "kgui/text/text_layout_flow/break_search.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

// A piece that still has text after this many placement attempts is left for the next piece.
constexpr int kMaxAttempts = 65536;

}  // namespace

float LineFiller::room() const {
  // Filling only runs for non-empty text, which a width of 0 or less puts on one line.
  if (max_width_ <= 0) return std::numeric_limits<float>::infinity();
  return max_width_ - acc[0] - acc[1];
}

float LineFiller::tolerance() const { return std::min(max_width_ * 0.5f, 0.2f); }

LineFiller::Cursor LineFiller::walk(const PieceClusters& pc, Cursor at, float room, bool force, uint32_t& end,
                                    float& width) const {
  const float tol = tolerance();
  width = 0;
  bool taken = false;
  while (at.group < pc.groups.size()) {
    const PieceClusters::Group& g = pc.groups[at.group];
    const float rest = g.width - at.group_taken;
    // `force` counts only while nothing is taken: a symbol wider than the line goes down whole,
    // and whatever follows must fit again.
    if (width + rest <= room + tol || (force && !taken && g.multi_c_symbol)) {
      width += rest;
      end = pc.clusters[g.last - 1].end;
      taken = true;
      at = Cursor{g.last, at.group + 1, 0};
      continue;
    }
    if (g.multi_c_symbol) break;
    while (at.cluster < g.last) {
      const PieceClusters::Cluster& c = pc.clusters[at.cluster];
      if (width + c.width > room + tol && !(force && !taken)) break;
      width += c.width;
      at.group_taken += c.width;
      end = c.end;
      taken = true;
      ++at.cluster;
    }
    // Reached when a forced group has a single cluster, or when rounding lets the clusters fit
    // though their group did not; the cursor must then name the next group.
    if (at.cluster == g.last) at = Cursor{at.cluster, at.group + 1, 0};
    break;
  }
  return at;
}

LineFiller::Cursor LineFiller::advance_to(const PieceClusters& pc, Cursor at, uint32_t b, float& width) {
  width = 0;
  // A cluster that reaches past `b` is not taken, so a break inside a cluster falls back to that
  // cluster's start.
  while (at.cluster < pc.clusters.size() && pc.clusters[at.cluster].end <= b) {
    const float w = pc.clusters[at.cluster].width;
    width += w;
    at.group_taken += w;
    ++at.cluster;
    if (at.cluster == pc.groups[at.group].last) at = Cursor{at.cluster, at.group + 1, 0};
  }
  return at;
}

void LineFiller::place_part(const FillPiece& piece, uint32_t s, uint32_t e, float width, float done) {
  PiecePart part;
  part.piece_idx = piece.index;
  part.bd_lv = piece.level;
  part.part_order = part_counter_++;
  part.cluster = s;
  part.str_len = e - s;
  part.width = width;
  part.shaped_offset = done - piece.padding_start;
  if (runs_.top().level != piece.level) runs_.open(piece.level);
  FlowRun& run = runs_.top();
  run.parts.push_back(part);
  run.width += width;
  acc[2] += width;
  acc[piece.level % 2 == 1 ? 1 : 0] += width;
}

bool LineFiller::flush_line() {
  std::vector<FlowRun> line = runs_.take_runs();
  if (budget == 0) return true;
  --budget;
  pending_.push_back(std::move(line));
  // Must be read before the widths are zeroed: 60 placed on a line of 90 adds 30 to both totals.
  const float r = room();
  acc[2] += r;
  acc[3] += r;
  acc[0] = acc[1] = 0;
  return false;
}

bool LineFiller::place_piece(const FillPiece& piece) {
  if (budget == 0) return false;
  const PieceClusters& pc = *piece.clusters;
  const auto len = static_cast<uint32_t>(piece.text.size());
  float h = piece.width;
  uint32_t v = 0;  // start of the unplaced text, from the piece start
  Cursor cursor;
  const float tol = tolerance();
  for (int attempt = 0; attempt == 0 || v < len; ++attempt) {
    const uint32_t b = piece.text_pos + v;
    if (attempt == kMaxAttempts) {
      KLOG_DEBUG("kgui::text::text_layout_flow", "line filling gave up on bytes {}..{} after {} attempts", b,
                 piece.text_pos + len, kMaxAttempts);
      byte_pos = b;
      return budget != 0;
    }
    const float r = room();
    if (r < tol) {
      if (flush_line()) {
        byte_pos = b;
        return false;
      }
      continue;
    }
    uint32_t end = len;
    float width = h;
    if (!(h <= r + tol)) {
      uint32_t fit = v;
      float fit_width = 0;
      walk(pc, cursor, r, /*force=*/false, fit, fit_width);
      // With "hello world" at 10 px a character and a width of 90, 9 bytes fit, the break is at 6,
      // and "hello " is placed 60 wide.
      const auto brk = static_cast<uint32_t>(find_break(piece.text, v, fit, word_break));
      float w = 0;
      const Cursor at_break = advance_to(pc, cursor, brk, w);
      const uint32_t reached = at_break.cluster > cursor.cluster ? pc.clusters[at_break.cluster - 1].end : v;
      if (reached > v && w > 0) {
        end = reached;
        width = w;
        cursor = at_break;
      } else if (runs_.top().width > 0) {
        // The text may still fit an empty line, so that is tried before a word is cut; `v`, `h`
        // and `cursor` stay unchanged for the retry.
        if (flush_line()) {
          byte_pos = b;
          return false;
        }
        continue;
      } else {
        end = v;
        cursor = walk(pc, cursor, r, /*force=*/true, end, width);
      }
    }
    place_part(piece, b, piece.text_pos + end, width, piece.width - h);
    h -= width;
    v = end;
    // A piece that ends here leaves its line open for the next piece. With the budget spent, the
    // part just placed is dropped but still counts as consumed.
    if (v < len && flush_line()) {
      byte_pos = piece.text_pos + v;
      return false;
    }
  }
  byte_pos = piece.text_pos + len;
  return budget != 0;
}

void LineFiller::close_pending(BidiFlatTy ty, const LineCloseParams& params, std::vector<MeasuredLine>& lines) {
  flush_line();
  const uint8_t para_level = runs_.entries[0].level;
  uint32_t cluster = lines.empty() ? 0 : lines.back().cluster + lines.back().str_len;
  for (std::vector<FlowRun>& line : pending_) {
    if (line.empty()) continue;
    const bool flat = flattens(ty, line);
    nest_runs(runs_, line, para_level, flat);
    std::optional<MeasuredLine> closed = close_line(runs_, flat, para_level, params, cluster);
    if (!closed) continue;
    cluster = closed->cluster + closed->str_len;
    lines.push_back(std::move(*closed));
  }
  pending_.clear();
}

}  // namespace kgui
