#include "klib/utils/array_utils/row_list.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace klib {
namespace {

bool all_zero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(RowList, RowsGrowAndGivenUpRowsAreReusedCleared) {
  RowList list(8);
  auto a = list.get_or_insert(100);
  EXPECT_FALSE(a.existed);
  EXPECT_EQ(a.view.size(), 8u);
  std::fill(a.view.begin(), a.view.end(), 0x11);
  auto b = list.get_or_insert(200);
  std::fill(b.view.begin(), b.view.end(), 0x22);
  EXPECT_EQ(list.index().at(100), 0u);
  EXPECT_EQ(list.index().at(200), 1u);

  auto again = list.get_or_insert(100);
  EXPECT_TRUE(again.existed);
  EXPECT_EQ(again.view[0], 0x11);

  // A new id takes the row given up last, with its old bytes cleared.
  EXPECT_TRUE(list.remove(100));
  EXPECT_TRUE(list.remove(200));
  EXPECT_FALSE(list.remove(200));
  auto c = list.get_or_insert(300);
  EXPECT_FALSE(c.existed);
  EXPECT_EQ(list.index().at(300), 1u);
  EXPECT_TRUE(all_zero(c.view));
  auto d = list.get_or_insert(400);
  EXPECT_EQ(list.index().at(400), 0u);
  EXPECT_TRUE(all_zero(d.view));
  // With no row left to reuse, the rows grow by one, cleared too.
  auto e = list.get_or_insert(500);
  EXPECT_EQ(list.index().at(500), 2u);
  EXPECT_TRUE(all_zero(e.view));
  EXPECT_EQ(list.len(), 3u);
}

TEST(RowList, ViewIsThePartOfTheRowCallersSee) {
  RowList list(16, 4, 8);
  list.get_or_insert(1);
  list.get_or_insert(2);
  auto first = *list.get(1);
  auto second = *list.get(2);
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(second.data() - first.data(), 16);
  std::fill(first.begin(), first.end(), 0xFF);
  EXPECT_TRUE(all_zero(*list.get(2)));
  EXPECT_FALSE(list.get(3));
  EXPECT_EQ(list.len(), 2u);  // get never inserts
}

TEST(RowList, ClearKeepsTheBuffer) {
  RowList list(128);
  for (uint64_t id = 0; id < 10; ++id) list.get_or_insert(id * 128);
  size_t capacity = list.buffer_capacity();
  list.clear();
  EXPECT_EQ(list.len(), 0u);
  EXPECT_FALSE(list.get(0));
  EXPECT_EQ(list.buffer_capacity(), capacity);
  list.get_or_insert(7);
  EXPECT_EQ(list.index().at(7), 0u);
}

}  // namespace
}  // namespace klib
