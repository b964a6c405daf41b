#include "klib/utils/array_utils/row_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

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

// The write cache's cycle: one bulk commit's pages, then many small commits, each list cleared after use (an
// emptied list's table is swapped into use as well). A table left at the bulk's size would make each later
// walk and clear cost that size; what it holds must survive the shrinking.
TEST(RowList, ClearShrinksAnIndexGrownForALargerBatch) {
  RowList list(16, 0, 8);
  for (uint64_t id = 0; id < 100'000; ++id) list.get_or_insert(id * 4096);
  const size_t bulk = list.index().slot_count();
  EXPECT_GE(bulk, 100'000u);
  list.clear();  // sized for what it held: kept
  EXPECT_EQ(list.index().slot_count(), bulk);
  list.clear();  // empty now: back to the least size
  EXPECT_LE(list.index().slot_count(), 64u);
  for (int round = 0; round < 3; ++round) {
    for (uint64_t id = 0; id < 200; ++id) std::memcpy(list.get_or_insert(id * 4096 + 7).view.data(), &id, 8);
    EXPECT_LE(list.index().slot_count(), 512u);
    size_t walked = 0;
    for (auto [id, row] : list.index()) {
      uint64_t stored;
      std::memcpy(&stored, list.view(row).data(), 8);
      EXPECT_EQ(id, stored * 4096 + 7);
      ++walked;
    }
    EXPECT_EQ(walked, 200u);
    list.clear();
    EXPECT_FALSE(list.get(7));
  }
}

// Random inserts, removals and lookups against a map, on id sets that crowd the index's probe runs: page
// starts (multiples of 4096, as the write cache uses them), small dense ids, and ids that differ only in
// their high bits. Each step's row bytes carry the id, so a lookup that lands on another id's row shows; rows
// of page size span many storage blocks, whose growth must leave earlier rows in place. Reserving room for
// more ids now and then rehashes the index between the other steps, and a clear now and then empties it:
// the filter in front of the table must keep a bit for every id through each of them, or a present id
// reads as absent.
TEST(RowList, IndexAgreesWithAMapThroughInsertsAndRemovals) {
  struct Case {
    const char* name;
    uint64_t (*id)(uint64_t);
    uint64_t stride;
  };
  const Case cases[] = {
      {"page starts", [](uint64_t n) { return n * 4096; }, 4096},
      {"dense", [](uint64_t n) { return n; }, 16},
      {"high bits", [](uint64_t n) { return n << 40; }, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowList list(c.stride, 0, 8);
    std::map<uint64_t, uint64_t> model;  // id -> the value stored in its row
    std::mt19937_64 rng(11);
    for (int step = 0; step < 20000; ++step) {
      uint64_t id = c.id(rng() % 600);
      if (rng() % 500 == 0) list.reserve(list.len() + rng() % 2000);
      if (rng() % 3000 == 0) {
        list.clear();
        model.clear();
      }
      switch (rng() % 3) {
        case 0: {
          // Half of the inserts are for a caller that overwrites the whole row: they find the same rows.
          const bool overwrite = rng() % 2 == 0;
          auto row = overwrite ? list.get_or_insert_for_overwrite(id) : list.get_or_insert(id);
          ASSERT_EQ(row.existed, model.contains(id));
          if (!row.existed) {
            if (overwrite) {
              std::fill(row.view.begin(), row.view.end(), 0);
            } else {
              ASSERT_TRUE(all_zero(row.view));
            }
            std::memcpy(row.view.data(), &id, 8);
            model[id] = id;
          }
          break;
        }
        case 1: ASSERT_EQ(list.remove(id), model.erase(id) == 1); break;
        default: {
          auto row = list.get(id);
          ASSERT_EQ(row.has_value(), model.contains(id));
          if (row) {
            uint64_t stored;
            std::memcpy(&stored, row->data(), 8);
            ASSERT_EQ(stored, id);
          }
        }
      }
      ASSERT_EQ(list.len(), model.size());
    }
    // A walk of the index meets every id once, each on its own row.
    std::map<uint64_t, uint64_t> walked;
    for (auto [id, row] : list.index()) {
      EXPECT_TRUE(walked.emplace(id, row).second);
      uint64_t stored;
      std::memcpy(&stored, list.view(row).data(), 8);
      EXPECT_EQ(stored, id);
    }
    EXPECT_EQ(walked.size(), model.size());
    for (auto [id, value] : model) EXPECT_TRUE(walked.contains(id));
  }
}

}  // namespace
}  // namespace klib
