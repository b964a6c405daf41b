/*
 * Pins down exact capacities as well as contents, since both helpers exist to control how much
 * memory a vector holds.
 */
#include "klib/utils/array_utils/vec_enhance.h"

#include <gtest/gtest.h>

#include "klib/utils/map_utils/fx_hash.h"

namespace klib {
namespace {

TEST(VecTruncateShrink, GivesMemoryBackOnlyWhenHalfWouldStayEmpty) {
  struct Case {
    size_t len, capacity, n, want_capacity;
  };
  // With capacity 16, n = 9 keeps the buffer because 16 < 18, while n = 8 shrinks it because 16 >=
  // 16. Growing from 4 to 9 reserves exactly 9.
  for (Case c : {Case{10, 10, 6, 10}, Case{10, 16, 9, 16}, Case{10, 16, 8, 8}, Case{10, 10, 5, 5}, Case{20, 64, 0, 0},
                 Case{4, 4, 9, 9}, Case{0, 0, 0, 0}}) {
    std::vector<uint8_t> v(c.len, 0xAB);
    v.reserve(c.capacity);
    // The expected capacities hold only if the vector starts at exactly the stated one.
    ASSERT_EQ(v.capacity(), c.capacity);
    vec_truncate_shrink(v, c.n);
    EXPECT_EQ(v.size(), c.n);
    EXPECT_EQ(v.capacity(), c.want_capacity) << c.len << " " << c.capacity << " " << c.n;
    // Items past the old length are new zeros, so just the surviving prefix is compared.
    for (size_t i = 0; i < std::min(c.len, c.n); ++i) ASSERT_EQ(v[i], 0xAB);
  }
}

TEST(PushToMultimap, NewKeyGetsOneElementListAndOldKeysAppend) {
  std::unordered_map<uint64_t, std::vector<uint64_t>, FxHash64, std::equal_to<>> map;
  push_to_multimap(map, 3, uint64_t{30});
  EXPECT_EQ(map[3], std::vector<uint64_t>{30});
  EXPECT_EQ(map[3].capacity(), 1u);
  push_to_multimap(map, 3, uint64_t{31});
  push_to_multimap(map, 4, uint64_t{40});
  EXPECT_EQ(map[3], (std::vector<uint64_t>{30, 31}));
  EXPECT_EQ(map[4], std::vector<uint64_t>{40});
}

}  // namespace
}  // namespace klib
