#include "klib/utils/array_utils/hybrid_vec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klib {
namespace {

template <class T, size_t N>
std::vector<T> items(const HybridVec<T, N>& v) {
  return {v.begin(), v.end()};
}

TEST(HybridVec, SpillsOnceToTwiceTheInlineRoom) {
  HybridVec<uint64_t, 4> v;
  for (uint64_t i = 1; i <= 4; ++i) v.push(i);
  EXPECT_FALSE(v.on_heap());
  EXPECT_EQ(v.capacity(), 4u);
  v.push(5);
  EXPECT_TRUE(v.on_heap());
  EXPECT_EQ(v.capacity(), 8u);
  EXPECT_EQ(items(v), (std::vector<uint64_t>{1, 2, 3, 4, 5}));

  // Removing items never brings it back inline.
  while (v.pop()) {
  }
  EXPECT_TRUE(v.on_heap());
  v.push(9);
  EXPECT_TRUE(v.on_heap());
  EXPECT_EQ(items(v), (std::vector<uint64_t>{9}));
}

TEST(HybridVec, SwapRemoveAndPop) {
  for (bool heap : {false, true}) {
    HybridVec<std::string, 4> v;
    for (const char* s : {"a", "b", "c", "d"}) v.push(s);
    if (heap) v.push("e");
    std::string last = heap ? "e" : "d";
    // Removing an earlier item moves the last into its place.
    EXPECT_EQ(v.swap_remove(1), "b");
    EXPECT_EQ(v[1], last);
    EXPECT_EQ(v.len(), heap ? 4u : 3u);
    // Removing the last item only shortens the list.
    std::string before_last = v[v.len() - 2];
    EXPECT_EQ(v.swap_remove(v.len() - 1), heap ? "d" : "c");
    EXPECT_EQ(v[v.len() - 1], before_last);
    EXPECT_EQ(v.on_heap(), heap);
  }
  HybridVec<std::string, 2> empty;
  EXPECT_FALSE(empty.pop());
}

TEST(HybridVecDeathTest, SwapRemovePastTheEndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HybridVec<uint32_t, 16> v;
  v.push(1);
  EXPECT_DEATH(v.swap_remove(1), "swap_remove index out of range");
}

// Copies and moves keep the items and the form; a moved-from list is empty. Strings make the sanitizers
// see any item destroyed twice or never.
TEST(HybridVec, CopyAndMoveInBothForms) {
  for (int n : {1, 2, 3}) {
    HybridVec<std::string, 2> v;
    for (int i = 0; i < n; ++i) v.push(std::string(30, static_cast<char>('a' + i)));
    auto expected = items(v);

    HybridVec<std::string, 2> copy(v);
    EXPECT_EQ(items(copy), expected);
    EXPECT_EQ(copy.on_heap(), n > 2);
    HybridVec<std::string, 2> moved(std::move(copy));
    EXPECT_EQ(items(moved), expected);
    EXPECT_TRUE(copy.empty());

    HybridVec<std::string, 2> assigned;
    assigned.push("old");
    assigned = moved;
    EXPECT_EQ(items(assigned), expected);
    assigned = HybridVec<std::string, 2>();
    EXPECT_TRUE(assigned.empty());
    EXPECT_FALSE(assigned.on_heap());

    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.on_heap(), n > 2);
  }
}

}  // namespace
}  // namespace klib
