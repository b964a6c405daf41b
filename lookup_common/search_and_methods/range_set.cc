#include "lookup_common/search_and_methods/range_set.h"

#include <algorithm>

namespace lookup_common {

void merge_ranges(RangeSet& set, std::span<const ByteRange> add) {
  auto& out = set.scratch;
  out.clear();
  size_t i = 0, j = 0;
  const auto& old = set.ranges;
  while (i < old.size() || j < add.size()) {
    const bool take_old = j == add.size() || (i < old.size() && old[i].start <= add[j].start);
    ByteRange r = take_old ? old[i++] : add[j++];
    // Absorb every range of either list that starts at or before the end of the join.
    for (;;) {
      if (i < old.size() && old[i].start <= r.end) {
        r.end = std::max(r.end, old[i++].end);
      } else if (j < add.size() && add[j].start <= r.end) {
        r.end = std::max(r.end, add[j++].end);
      } else {
        break;
      }
    }
    out.push_back(r);
  }
  std::swap(set.ranges, out);
}

}  // namespace lookup_common
