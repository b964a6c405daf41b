#include "klib/sync/locks/adaptive_spin_lock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace klib {
namespace {

// Counts pauses and frees the lock at the given pause.
struct ReleasingWait {
  AdaptiveSpinLock* lock;
  int release_at;
  int pauses = 0;
  void pause() {
    if (++pauses == release_at) lock->unlock();
  }
};

TEST(AdaptiveSpinLockTest, ContendedAcquireTunesSpinCount) {
  struct Case {
    uint16_t spin_count;
    int release_at;  // pause at which the holder lets go; 0 = uncontended
    int pauses;      // pauses spent: whole bursts
    uint16_t next_spin_count;
  };
  const Case cases[] = {
      {5, 0, 0, 5},                                // uncontended: no tuning
      {5, 15, 15, 7},                              // three bursts of 5: 100 x 15 / 200
      {5, 5, 5, 2},                                // one burst
      {5, 6, 10, 5},                               // a started burst is finished before the flag is read again
      {0, 1, 2, 1},                                // stored 0, 1 or 2 spins bursts of 2
      {1, 3, 4, 2},   {2, 5, 6, 3}, {3, 1, 3, 1},  // 3 is used as it is
  };
  for (const Case& c : cases) {
    AdaptiveSpinLock lock(100, c.spin_count);
    if (c.release_at > 0) lock.lock();
    ReleasingWait wait{&lock, c.release_at};
    lock.lock(wait);
    EXPECT_EQ(wait.pauses, c.pauses) << "spin " << c.spin_count << " release at " << c.release_at;
    EXPECT_EQ(lock.spin_count(), c.next_spin_count) << "spin " << c.spin_count << " release at " << c.release_at;
    EXPECT_TRUE(lock.is_locked());
    lock.unlock();
  }
}

TEST(AdaptiveSpinLockTest, HeaderDefaultsAndMutualExclusion) {
  AdaptiveSpinLock lock;
  EXPECT_EQ(lock.mode(), AdaptiveSpinLock::kAdaptive);
  EXPECT_EQ(lock.factor(), 100);
  EXPECT_EQ(lock.spin_count(), 5);

  uint64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AdaptiveSpinLock::Guard g(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000u);
  EXPECT_FALSE(lock.is_locked());
}

}  // namespace
}  // namespace klib
