#include "klib/sync/locks/tiny_lock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace klib {
namespace {

TEST(TinyLockTest, GuardsCounterAcrossThreads) {
  TinyLock<uint64_t> counter(0);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) ++*counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), uint64_t{kThreads * kPerThread});
}

TEST(TinyLockTest, ReleaseOnGuardDropLetsTryLockSucceed) {
  TinyLock<int> lock(7);
  {
    auto guard = lock.lock();
    EXPECT_FALSE(lock.try_lock_raw());
    EXPECT_EQ(*guard, 7);
  }
  ASSERT_TRUE(lock.try_lock_raw());
  auto guard = lock.adopt_locked();
  *guard = 8;
}

}  // namespace
}  // namespace klib
