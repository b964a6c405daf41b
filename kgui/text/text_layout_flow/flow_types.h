#pragma once

// The pieces of a laid-out paragraph that line filling and line closing pass between them: a part of a
// shaped piece placed on one line (`PiecePart`), a run of parts of one bidi level (`FlowRun`), and a closed
// line with its parts in visual order (`MeasuredLine`). Lengths are in the flow's pixel unit (device pixels
// for a paragraph); text positions are byte offsets into the paragraph's UTF-8 text.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kgui/ui/theme/text_style.h"
#include "kgui/ui/ui_str.h"

namespace kgui {

// How a closed line is reordered: fully by the bidi levels, flattened to two levels, or fully only when
// its first and last runs differ by at most one level.
enum class BidiFlatTy : uint8_t { FlatNecessary = 0, FlatAll = 1, NoFlat = 2 };

struct PiecePart {
  // The index of the part's piece in the flow, or none for a part that belongs to no piece (the layout
  // makes none; drawing skips them).
  std::optional<uint32_t> piece_idx;
  uint8_t bd_lv = 0;          // the part's level, flattened when the line is closed flattened
  bool not_em_space = false;  // the part does not count towards the line's `max_em`
  uint32_t part_order = 0;    // creation counter of the pass: ascending is logical order
  uint32_t cluster = 0;       // first byte in the paragraph text
  uint32_t str_len = 0;
  float left = 0;  // x of the left edge within the line, set when the line is closed
  float width = 0;
  float shaped_offset = 0;  // from the logical start of the piece's run to the part's logical start
  float pad_top = 0;
};

struct FlowRun {
  std::vector<PiecePart> parts;
  float width = 0;
  uint8_t level = 0;
};

// One reference to a `RefedId`, released when dropped.
class LineId {
 public:
  LineId() : id_(RefedId::create()) {}
  LineId(LineId&& o) noexcept : id_(std::exchange(o.id_, kNone)) {}
  LineId& operator=(LineId&& o) noexcept {
    if (this != &o) {
      release();
      id_ = std::exchange(o.id_, kNone);
    }
    return *this;
  }
  LineId(const LineId&) = delete;
  LineId& operator=(const LineId&) = delete;
  ~LineId() { release(); }

  uint32_t value() const { return id_; }
  // Drops the current id and takes a new one: the line's geometry changed.
  void renew() { *this = LineId(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  void release() {
    if (id_ != kNone) RefedId::drop(id_);
    id_ = kNone;
  }
  uint32_t id_;
};

struct MeasuredLine {
  uint8_t bd_lv = 0, bd_lv_max = 0;  // lowest and highest part level
  bool has_em_part = false;
  uint32_t cluster = 0;  // the line's first byte in the paragraph text
  uint32_t str_len = 0;
  float max_em = 0, max_height = 0, pad_top = 0, total_width = 0, min_width = 0;
  LineId id;                           // renewed whenever the line's geometry changes
  std::vector<PiecePart> parts;        // visual order, left to right
  std::vector<uint32_t> part_ordered;  // indices into `parts` in logical order
};

// Where a line of free room `free` starts under `align` in a paragraph of bidi level `level`.
inline float align_start(TextAlign align, uint8_t level, float free) {
  const bool rtl = level % 2 == 1;
  switch (align) {
    case TextAlign::Start: return rtl ? free : 0;
    case TextAlign::End: return rtl ? 0 : free;
    case TextAlign::Center: return free * 0.5f;
    case TextAlign::Left: return 0;
    case TextAlign::Right: return free;
  }
  return 0;
}

}  // namespace kgui
