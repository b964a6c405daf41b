#pragma once

// The last visible line of a cut-off text, shortened for an ellipsis symbol: trailing text is dropped in
// logical order, one grapheme cluster at a time, until the kept text and the symbol fit the available width;
// the kept parts are packed again by the alignment and the symbol's x is recorded.
//
//   TruncatedEllipsisLine trunc;
//   truncate_line(flow, line_idx, TextAlign::Start, trunc, /*available=*/120, /*ellipsis=*/12);
//   ... trunc.line (kept parts), trunc.kept_end, trunc.ellipsis_x
//
// Widths are in the flow's unit; offsets are bytes in the paragraph's text. A record is reused across
// placements: its arrays keep their storage.

#include <cstdint>
#include <vector>

#include "kgui/text/text_layout_flow/text_layout_flow.h"

namespace kgui {

struct TruncatedEllipsisLine {
  // The kept parts (left edges packed again) in visual order and their logical order; `str_len` ends at
  // `kept_end`; `cluster`, `pad_top` and `total_width` are the source line's.
  MeasuredLine line;
  std::vector<PartCluster> items;   // scratch: the glyph clusters of the part being cut
  std::vector<uint32_t> graphemes;  // scratch: grapheme starts of that part, relative to its `cluster`
  std::vector<uint32_t> kept_map;   // per source part (visual index): its index among the kept parts, or ~0
  bool truncated = false;
  float width = 0;       // of the kept parts
  float ellipsis_x = 0;  // where the symbol starts
  float left = 0;        // x of the first kept part
  uint32_t kept_end = 0;
  bool rtl = false;
};

// Fills `out` from line `line_idx` of `flow` for available width `avail` and symbol width `ellipsis`; a
// line index past the lines only clears `truncated`.
void truncate_line(const TextLayoutFlow& flow, size_t line_idx, TextAlign align, TruncatedEllipsisLine& out,
                   float avail, float ellipsis);

}  // namespace kgui
