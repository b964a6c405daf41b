#include "klib/sync/locks/tiny_lock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "klib/testing/manual_waker.h"

namespace klib {
namespace {

// Counts what a spinning waiter does and frees the lock after a given number of waits (a wait is what
// precedes one retry: two pauses or one yield), so that the next exchange succeeds.
struct ScriptedWait {
  std::atomic<uint8_t>* flag;
  int release_after_waits;
  int pauses = 0;
  int yields = 0;
  int waits = 0;
  int pauses_in_wait = 0;

  void pause() {
    ++pauses;
    if (++pauses_in_wait == 2) end_wait();
  }
  void yield() {
    ++yields;
    end_wait();
  }
  void end_wait() {
    pauses_in_wait = 0;
    if (++waits == release_after_waits) tiny_release(*flag);
  }
};

TEST(TinyLockTest, SpinProtocolPausesTwiceAndYieldsEveryEighthRetry) {
  struct Case {
    int retries;  // failed exchanges before the lock is free; 0 = uncontended
    int pauses;
    int yields;
  };
  const Case cases[] = {
      {0, 0, 0},    // uncontended: never pauses nor yields
      {1, 2, 0},    //
      {7, 14, 0},   // seven retries, each after two pauses
      {8, 14, 1},   // released while the waiter yields: it takes the lock on its next exchange
      {9, 16, 1},   //
      {16, 28, 2},  // yields before the 8th and 16th retries
      {17, 30, 2},
  };
  for (const Case& c : cases) {
    std::atomic<uint8_t> flag{c.retries == 0 ? uint8_t{0} : uint8_t{1}};
    ScriptedWait wait{&flag, c.retries};
    tiny_acquire(flag, wait);
    EXPECT_EQ(wait.waits, c.retries) << "retries " << c.retries;
    EXPECT_EQ(wait.pauses, c.pauses) << "retries " << c.retries;
    EXPECT_EQ(wait.yields, c.yields) << "retries " << c.retries;
    EXPECT_EQ(flag.load(), 1);
  }
}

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

TEST(TinyLockTest, GuardReleasesOnDropAndOnUnlock) {
  TinyLock<int> lock(7);
  {
    auto guard = lock.lock();
    EXPECT_FALSE(lock.try_lock());
    *guard = 8;
  }
  auto guard = lock.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 8);
  guard->unlock();
  EXPECT_FALSE(lock.is_locked());
}

TEST(TinyLockTest, AsyncAcquireRetriesOncePerPollWithoutOutsideWake) {
  TinyLock<int> lock(1);
  auto held = lock.lock();
  testing::ManualWaker w;
  auto acquire = lock.lock_async();

  EXPECT_TRUE(w.poll(acquire).is_pending());
  EXPECT_EQ(w.wakes(), 1u);  // woke its own task: polled again without anyone else waking it
  EXPECT_EQ(w.held(), 0u);   // and registered nothing
  EXPECT_TRUE(w.poll(acquire).is_pending());
  EXPECT_EQ(w.wakes(), 2u);

  held.unlock();
  auto p = w.poll(acquire);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(w.wakes(), 2u);
  EXPECT_EQ(*p.value(), 1);
  EXPECT_TRUE(lock.is_locked());
}

#ifndef NDEBUG
TEST(TinyLockDeathTest, TakingItAgainOnTheHoldingThreadStops) {
  TinyLock<int> lock(1);
  EXPECT_DEATH(
      {
        auto held = lock.lock();
        auto again = lock.lock();
      },
      "TinyLock taken again by the thread that holds it");
  // Through `try_lock` too; after the release the same thread takes it again.
  {
    auto tried = lock.try_lock();
    ASSERT_TRUE(tried);
    EXPECT_DEATH({ auto again = lock.lock(); }, "TinyLock taken again by the thread that holds it");
  }
  auto after = lock.lock();
  EXPECT_EQ(*after, 1);
}
#endif

}  // namespace
}  // namespace klib
