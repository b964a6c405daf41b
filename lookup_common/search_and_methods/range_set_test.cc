#include "lookup_common/search_and_methods/range_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace lookup_common {
namespace {

using Ranges = std::vector<ByteRange>;

struct MergeCase {
  Ranges set, add, want;
};

TEST(MergeRanges, UnionOfSortedLists) {
  const MergeCase cases[] = {
      {{{0, 3}}, {{3, 5}, {7, 9}}, {{0, 5}, {7, 9}}},  // touching ranges join
      {{}, {{2, 4}}, {{2, 4}}},
      {{{2, 4}}, {}, {{2, 4}}},
      {{{0, 2}, {10, 12}}, {{4, 6}}, {{0, 2}, {4, 6}, {10, 12}}},
      {{{0, 2}, {4, 6}, {8, 10}}, {{1, 9}}, {{0, 10}}},  // one range bridges several
      {{{5, 6}}, {{0, 1}, {1, 5}}, {{0, 6}}},
      // Into an empty set the new ranges are joined too, so the set never holds overlaps.
      {{}, {{0, 3}, {0, 3}, {3, 6}, {8, 9}}, {{0, 6}, {8, 9}}},
  };
  for (const auto& c : cases) {
    RangeSet s{c.set, {}};
    merge_ranges(s, c.add);
    EXPECT_EQ(s.ranges, c.want);
  }
}

}  // namespace
}  // namespace lookup_common
