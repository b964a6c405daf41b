#include "klib/utils/fast_cache/fast_cache_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <set>

namespace klib {
namespace {

using Cache = FastCacheCore<uint64_t, int>;

uint64_t row_of(Cache& cache, uint64_t key) {
  auto* e = cache.get(key);
  EXPECT_NE(e, nullptr) << key;
  return e ? e->row : UINT64_MAX;
}

TEST(FxHash32, KnownValues) {
  // Low word times the multiplier, rotated left by 5, XOR the high word, times the multiplier again.
  EXPECT_EQ(FxHash32{}(0), 0u);
  EXPECT_EQ(FxHash32{}(1), 0x5d078174u);
  EXPECT_EQ(FxHash32{}(0x100000000ULL), 0x27220a95u);
  EXPECT_EQ(FxHash64{}(1), 0x517cc1b727220a95ULL);
}

TEST(FastCacheCore, EvictsTheLeastRecentlyUsedAndReusesItsRow) {
  Cache cache(2);
  cache.get_or_insert('a', 1);
  cache.get_or_insert('b', 2);
  uint64_t b_row = row_of(cache, 'b');
  ASSERT_NE(cache.get('a'), nullptr);  // a is now the most recent
  auto& c = cache.get_or_insert('c', 3);
  EXPECT_EQ(c.row, b_row);
  EXPECT_EQ(cache.get('b'), nullptr);
  EXPECT_EQ(cache.get('a')->value, 1);
  EXPECT_EQ(cache.len(), 2u);
  // A hit keeps the stored value.
  EXPECT_EQ(cache.get_or_insert('a', 99).value, 1);
}

TEST(FastCacheCore, EvictToCapacity) {
  Cache cache(8);
  for (uint64_t k = 0; k < 5; ++k) cache.get_or_insert(k, static_cast<int>(k));
  cache.evict_to_capacity(16);
  EXPECT_EQ(cache.len(), 5u);
  EXPECT_EQ(cache.capacity(), 16u);
  EXPECT_TRUE(cache.free_rows().empty());

  cache.evict_to_capacity(0);
  EXPECT_EQ(cache.len(), 0u);
  std::vector<uint64_t> free = cache.free_rows();
  std::sort(free.begin(), free.end());
  EXPECT_EQ(free, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  cache.evict_to_capacity(8);
  for (uint64_t k = 10; k < 15; ++k) EXPECT_LT(cache.get_or_insert(k, 0).row, 5u);  // freed rows first
  EXPECT_EQ(cache.rows_len(), 5u);
}

TEST(FastCacheCore, ShrinkRenumbersRowsDensely) {
  Cache cache(10);
  for (uint64_t k = 0; k < 10; ++k) ASSERT_EQ(cache.get_or_insert(k, static_cast<int>(k)).row, k);
  cache.get(7);
  cache.get(9);
  cache.evict_to_capacity(2);  // rows 0-6 and 8 go to the free list, 8 on top
  ASSERT_EQ(cache.free_rows().back(), 8u);
  cache.shrink_to(2);
  // In queue order, each takes the topmost free id below 2.
  EXPECT_EQ(row_of(cache, 7), 1u);
  EXPECT_EQ(row_of(cache, 9), 0u);
  EXPECT_TRUE(cache.free_rows().empty());
  EXPECT_EQ(cache.rows_len(), 2u);
  EXPECT_EQ(cache.get(7)->value, 7);
  EXPECT_EQ(cache.get(9)->value, 9);
}

TEST(FastCacheCore, ClearKeepsCapacityAndForgetsRows) {
  Cache cache(8);
  for (uint64_t k = 0; k < 6; ++k) cache.get_or_insert(k, 0);
  cache.clear();
  EXPECT_EQ(cache.capacity(), 8u);
  EXPECT_EQ(cache.len(), 0u);
  EXPECT_EQ(cache.get(3), nullptr);
  EXPECT_EQ(cache.get_or_insert(42, 1).row, 0u);
}

TEST(FastCacheCore, GetThatCompactsTheRingStillFindsEveryEntry) {
  Cache cache(4);
  for (uint64_t k = 0; k < 4; ++k) cache.get_or_insert(k, static_cast<int>(k * 10));
  // Key 0 stays at the front while the others cycle to the back, so the ring fills with holes that
  // trimming cannot remove, and a touch compacts it.
  bool compacted = false;
  for (int i = 0; i < 60 && !compacted; ++i) {
    uint64_t key = 1 + i % 3;
    uint64_t used_before = cache.queue().used();
    auto* e = cache.get(key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, static_cast<int>(key * 10));
    compacted = cache.queue().used() < used_before;
  }
  ASSERT_TRUE(compacted);
  EXPECT_EQ(cache.queue().len(), 16u);
  for (uint64_t k = 0; k < 4; ++k) EXPECT_EQ(cache.get(k)->value, static_cast<int>(k * 10));
}

// Random lookups, inserts, capacity changes, shrinks and clears, checked against a plain LRU list: the
// same hits, the same evictions, and row ids that stay distinct, stable and below rows_len().
TEST(FastCacheCore, MatchesAPlainLruUnderRandomUse) {
  std::mt19937 rng(5);
  Cache cache(8);
  std::list<std::pair<uint64_t, int>> lru;  // front = least recently used
  std::map<uint64_t, uint64_t> rows;
  uint64_t capacity = 8;
  auto model_find = [&](uint64_t key) {
    return std::find_if(lru.begin(), lru.end(), [&](auto& p) { return p.first == key; });
  };
  for (int step = 0; step < 20000; ++step) {
    uint32_t r = rng() % 1000;
    uint64_t key = rng() % (capacity * 2);
    if (r < 450) {
      auto* e = cache.get(key);
      auto it = model_find(key);
      ASSERT_EQ(e != nullptr, it != lru.end()) << step;
      if (e) {
        EXPECT_EQ(e->value, it->second);
        EXPECT_EQ(e->row, rows.at(key));
        lru.splice(lru.end(), lru, it);
      }
    } else if (r < 980) {
      int value = step;
      auto& e = cache.get_or_insert(key, value);
      auto it = model_find(key);
      if (it != lru.end()) {
        EXPECT_EQ(e.value, it->second);
        EXPECT_EQ(e.row, rows.at(key));
        lru.splice(lru.end(), lru, it);
      } else {
        EXPECT_EQ(e.value, value);
        if (lru.size() >= capacity) {
          rows.erase(lru.front().first);
          lru.pop_front();
        }
        lru.emplace_back(key, value);
        rows[key] = e.row;
      }
    } else if (r < 990) {
      capacity = 4 + rng() % 40;
      cache.evict_to_capacity(capacity);
      while (lru.size() > capacity) {
        rows.erase(lru.front().first);
        lru.pop_front();
      }
    } else if (r < 998) {
      cache.shrink_to(rng() % 32);
      for (auto& [k, row] : rows) row = row_of(cache, k);  // renumbered ids are read back
      // Reading them back touched every entry in key order; do the same to the model.
      for (auto& [k, row] : rows) lru.splice(lru.end(), lru, model_find(k));
      ASSERT_EQ(cache.rows_len(), lru.size());
    } else {
      cache.clear();
      lru.clear();
      rows.clear();
    }
    ASSERT_EQ(cache.len(), lru.size());
    std::set<uint64_t> distinct;
    for (auto [k, row] : rows) {
      ASSERT_LT(row, cache.rows_len());
      ASSERT_TRUE(distinct.insert(row).second) << "row " << row << " shared";
    }
    for (uint64_t f : cache.free_rows()) ASSERT_FALSE(distinct.count(f)) << "live row " << f << " on the free list";
  }
}

}  // namespace
}  // namespace klib
