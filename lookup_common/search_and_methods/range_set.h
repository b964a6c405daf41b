#pragma once

// A set of byte ranges kept sorted, disjoint and not touching: the highlight of a matched text.

#include <cstdint>
#include <span>
#include <vector>

namespace lookup_common {

struct ByteRange {
  uint32_t start;
  uint32_t end;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct RangeSet {
  std::vector<ByteRange> ranges;
  std::vector<ByteRange> scratch;

  void clear() { ranges.clear(); }
};

// Replaces the set by its union with `sorted` (ranges sorted by start).
void merge_ranges(RangeSet& set, std::span<const ByteRange> sorted);

}  // namespace lookup_common
