/*
 * Checks shared ownership: copies made on several threads must leave the holder count exact and
 * destroy the value once, and a locked shared value must lose no increment.
 */
#include "klib/sync/marc.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace klib {
namespace {

struct Tracked {
  explicit Tracked(int* drops) : drops(drops) {}
  ~Tracked() { ++*drops; }
  int* drops;
};

TEST(MArcTest, LastHolderDropsTheValueOnce) {
  // Outlives the block, because the last holder's destructor writes to it.
  int drops = 0;
  {
    auto a = MArc<Tracked>::make(&drops);
    EXPECT_EQ(a.holders(), 1u);
    std::vector<MArc<Tracked>> clones;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([a] {
        for (int i = 0; i < 1000; ++i) MArc<Tracked> c = a;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(a.holders(), 1u);
    MArc<Tracked> b = a;
    MArc<Tracked> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c.same(a));
    // Only a and c count: the move emptied b.
    EXPECT_EQ(a.holders(), 2u);
    a.reset();
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(c.holders(), 1u);
  }
  EXPECT_EQ(drops, 1);
}

TEST(MArcLockTest, SharedValueBehindWordLock) {
  auto a = MArcLock<int>::make(0);
  auto b = a;
  EXPECT_EQ(a.holders(), 2u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([b] {
      // The temporary guard lives to the end of the statement, so each increment is one locked
      // step: 4 * 10000 = 40000.
      for (int i = 0; i < 10000; ++i) ++*b.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*a.lock(), 40000);
}

}  // namespace
}  // namespace klib
