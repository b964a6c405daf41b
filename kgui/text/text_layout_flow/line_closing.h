#pragma once

// Closing a filled line: its runs of parts (logical order, one bidi level each) are nested into a stack of
// embedding depths and merged down into visual order, fully by the levels (rule L2) or flattened to the
// paragraph level and the one above it; then the parts get their left edges by the alignment and the line
// its metrics and a fresh id.
//
//   RunStack stack(para_level);
//   nest_runs(stack, line_runs, para_level, /*flatten=*/false);
//   std::optional<MeasuredLine> line = close_line(stack, /*flatten=*/false, para_level, params, prev_end);
//
// `align_lines` moves the parts of closed lines for a new width without closing them again.
// A level of 127 or more while nesting is a broken invariant (fatal); the bidi algorithm never gives one.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kgui/text/text_layout_flow/flow_types.h"

namespace kgui {

// Entries 0..=depth: the parts collected at each depth; entry k has level entry 0's level + k.
// Line filling uses the same entries for the current line's runs in logical order.
struct RunStack {
  explicit RunStack(uint8_t para_level) : entries(1) { entries[0].level = para_level; }

  FlowRun& top() { return entries[depth]; }
  // Opens an empty entry at depth + 1 with `level`.
  void open(uint8_t level);
  // Moves the runs 0..=depth out (none when only an empty entry 0 is there); the depth returns to 0.
  std::vector<FlowRun> take_runs();

  std::vector<FlowRun> entries;
  size_t depth = 0;
};

// Appends the source's parts to the target's, reversed when their levels differ in parity; adds the widths
// and leaves the source empty.
void merge_into(FlowRun& target, FlowRun& source);

// Nests a line's runs (logical order) into the stack: fully, or flattened, where the parts move as blocks,
// in front of the target's for an odd paragraph level and behind them for an even one.
void nest_runs(RunStack& stack, std::vector<FlowRun>& runs, uint8_t para_level, bool flatten);

// Whether a line is reordered flattened under `ty`: always for `FlatAll`, never for `NoFlat`, and for
// `FlatNecessary` when its first run with parts and its last run are more than one level apart.
bool flattens(BidiFlatTy ty, const std::vector<FlowRun>& runs);

struct LineCloseParams {
  float max_width = 0;
  TextAlign align = TextAlign::Start;
  float font_size = 0;              // the least `max_em`
  std::span<const float> piece_em;  // the em of each piece's shaped run, by piece index
};

// Merges the stack down into entry 0 and builds the line from it; none when it has no parts. `cluster` is
// where the line starts in the text (the previous line's end). Entry 0's width returns to 0.
std::optional<MeasuredLine> close_line(RunStack& stack, bool flatten, uint8_t para_level, const LineCloseParams& params,
                                       uint32_t cluster);

// Moves every line's parts so that it stands where closing at `width` would put it: `Start` and `End`
// follow the paragraph level, as in closing. A moved line gets a new id. A line without parts is fatal.
void align_lines(std::span<MeasuredLine> lines, TextAlign align, float width, uint8_t para_level);

}  // namespace kgui
