/*
 * Turns a line's runs from logical into visual order and measures the result. nest_runs feeds the
 * runs into the stack, folding deeper entries down whenever the level falls; close_line folds what
 * is left into entry 0, then places and measures the parts. Both must get the same flatten flag,
 * which flattens decides from the runs before nesting empties them. align_lines later shifts
 * finished lines without reordering them.
 */
#include "kgui/text/text_layout_flow/line_closing.h"

#include <algorithm>
#include <cmath>

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// Moves the source's parts as one block in front of (odd paragraph level) or behind the target's.
void merge_block(FlowRun& target, FlowRun& source, uint8_t para_level) {
  if (para_level % 2 == 1) {
    target.parts.insert(target.parts.begin(), source.parts.begin(), source.parts.end());
  } else {
    target.parts.insert(target.parts.end(), source.parts.begin(), source.parts.end());
  }
  target.width += source.width;
  source.parts.clear();
  source.width = 0;
}

void merge(FlowRun& target, FlowRun& source, uint8_t para_level, bool flatten) {
  if (flatten) {
    merge_block(target, source, para_level);
  } else {
    merge_into(target, source);
  }
}

// NaN-aware maximum: a NaN running value gives way to the next value.
float nan_max(float running, float v) { return std::isnan(running) || v > running ? v : running; }

}  // namespace

void RunStack::open(uint8_t level) {
  ++depth;
  if (depth == entries.size()) entries.emplace_back();
  // Taken only after the growth above, which may move the entries; an entry left from earlier use
  // is cleared here.
  FlowRun& e = entries[depth];
  e.parts.clear();
  e.width = 0;
  e.level = level;
}

std::vector<FlowRun> RunStack::take_runs() {
  std::vector<FlowRun> runs;
  // At a depth above 0 an empty entry 0 is handed out as well, which is why flattens looks for the
  // first run that has parts.
  if (depth > 0 || !entries[0].parts.empty()) {
    for (size_t k = 0; k <= depth; ++k) {
      runs.push_back(FlowRun{std::move(entries[k].parts), entries[k].width, entries[k].level});
      entries[k].parts.clear();
      entries[k].width = 0;
    }
  }
  depth = 0;
  return runs;
}

void merge_into(FlowRun& target, FlowRun& source) {
  if ((target.level ^ source.level) & 1) {
    target.parts.insert(target.parts.end(), source.parts.rbegin(), source.parts.rend());
  } else {
    target.parts.insert(target.parts.end(), source.parts.begin(), source.parts.end());
  }
  target.width += source.width;
  source.parts.clear();
  source.width = 0;
}

// Levels 0 1 2 1 0 at paragraph level 0: part 2 folds into depth 1, giving 1 2, and part 3 joins
// it; the return to level 0 appends them reversed, giving 0 3 2 1, then 4.
void nest_runs(RunStack& stack, std::vector<FlowRun>& runs, uint8_t para_level, bool flatten) {
  for (FlowRun& run : runs) {
    // A run below the paragraph level would wrap round to a large depth and end in the fatal
    // below, so para_level must be the lowest level.
    const auto target = static_cast<uint8_t>(run.level - para_level);
    while (stack.depth < target) {
      const int level = stack.top().level + 1;
      if (level >= 127) klib::fatal("bidi level out of range while closing a line");
      stack.open(static_cast<uint8_t>(level));
    }
    // One depth at a time, so that each level crossed applies its own reversal.
    while (stack.depth > target) {
      merge(stack.entries[stack.depth - 1], stack.entries[stack.depth], para_level, flatten);
      --stack.depth;
    }
    merge(stack.top(), run, para_level, flatten);
  }
}

bool flattens(BidiFlatTy ty, const std::vector<FlowRun>& runs) {
  switch (ty) {
    case BidiFlatTy::FlatAll: return true;
    case BidiFlatTy::NoFlat: return false;
    case BidiFlatTy::FlatNecessary: break;
  }
  const auto first = std::find_if(runs.begin(), runs.end(), [](const FlowRun& r) { return !r.parts.empty(); });
  if (first == runs.end()) return false;
  return std::abs(int{first->level} - int{runs.back().level}) > 1;
}

std::optional<MeasuredLine> close_line(RunStack& stack, bool flatten, uint8_t para_level, const LineCloseParams& params,
                                       uint32_t cluster) {
  for (; stack.depth > 0; --stack.depth) {
    merge(stack.entries[stack.depth - 1], stack.entries[stack.depth], para_level, flatten);
  }
  FlowRun& base = stack.entries[0];
  if (flatten) {
    if (para_level + 1 >= 127) klib::fatal("bidi level out of range while flattening a line");
    for (PiecePart& p : base.parts) {
      // Keeps the parity, and so the direction: at paragraph level 0, level 2 becomes 0 and level
      // 3 becomes 1.
      p.bd_lv = (p.bd_lv & 1) == (para_level & 1) ? para_level : static_cast<uint8_t>(para_level + 1);
    }
  }
  if (base.parts.empty()) return std::nullopt;

  MeasuredLine line;
  line.parts = std::move(base.parts);
  base.parts.clear();
  line.total_width = base.width;
  base.width = 0;
  float x = align_start(params.align, base.level, params.max_width - line.total_width);
  // With an odd base the merged parts read from the right, so the whole list is turned once before
  // edges are given out from the left.
  if (base.level % 2 == 1 && line.parts.size() > 1) std::reverse(line.parts.begin(), line.parts.end());

  line.max_em = params.font_size;
  line.bd_lv = UINT8_MAX;
  for (PiecePart& p : line.parts) {
    p.left = x;
    x += p.width;
    // piece_em must cover every piece index used in the line; the lookup is unchecked.
    const float em = p.piece_idx ? params.piece_em[*p.piece_idx] : p.shaped_offset;
    if (!p.not_em_space) {
      line.max_em = nan_max(line.max_em, em);
      line.has_em_part = true;
    }
    line.max_height = nan_max(line.max_height, em);
    // A piece's part counts for at most its em: width 30 with em 16 adds 16.
    line.min_width = nan_max(line.min_width, p.piece_idx ? std::min(p.width, em) : p.width);
    line.pad_top = nan_max(line.pad_top, p.pad_top);
    line.bd_lv = std::min(line.bd_lv, p.bd_lv);
    line.bd_lv_max = std::max(line.bd_lv_max, p.bd_lv);
    line.str_len += p.str_len;
  }
  line.cluster = cluster;
  line.part_ordered.resize(line.parts.size());
  for (uint32_t i = 0; i < line.parts.size(); ++i) line.part_ordered[i] = i;
  std::sort(line.part_ordered.begin(), line.part_ordered.end(),
            [&](uint32_t a, uint32_t b) { return line.parts[a].part_order < line.parts[b].part_order; });
  return line;
}

void align_lines(std::span<MeasuredLine> lines, TextAlign align, float width, uint8_t para_level) {
  for (MeasuredLine& line : lines) {
    if (line.parts.empty()) klib::fatal("a laid-out line has no parts");
    // Uses the paragraph's level, not the line's own lowest: a level 2 line in a level 1 paragraph
    // still starts flush right.
    const float target = align_start(align, para_level, width - line.total_width);
    const float delta = target - line.parts[0].left;
    if (delta == 0) continue;  // a NaN delta moves the line too
    for (PiecePart& p : line.parts) p.left += delta;
    line.id.renew();
  }
}

}  // namespace kgui
