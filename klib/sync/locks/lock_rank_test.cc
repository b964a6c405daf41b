#include "klib/sync/locks/lock_rank.h"

#include <gtest/gtest.h>

#include "klib/sync/locks/async_lock.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"
#include "klib/task/runtime.h"

namespace klib {
namespace {

constexpr LockRank kLow{1}, kHigh{2};

class LockRankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kLockRankChecks) GTEST_SKIP() << "ranks are checked in debug builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  Runtime rt{{.worker_threads = 1}};
  AsyncLock<int> low{kLow};
  AsyncLock<int> high{kHigh};
};

TEST_F(LockRankTest, ReversedAcquisitionIsFatalBeforeItWaits) {
  // `low` is held elsewhere: a check made only after the wait would hang instead of failing.
  auto elsewhere = low.try_lock();
  EXPECT_DEATH(rt.block_on([&]() -> Future<void> {
    auto h = co_await high.lock();
    auto l = co_await low.lock();
  }()),
               "lock order: rank 1 taken while rank 2 is held");
  TinyLock<int> tiny_low{kLow};
  TinyLock<int> tiny_high{kHigh};
  EXPECT_DEATH(
      {
        auto h = tiny_high.lock();
        auto l = tiny_low.lock();
      },
      "lock order: rank 1 taken while rank 2 is held");
}

TEST_F(LockRankTest, OrderedReleasedAndTriedAcquisitionsPass) {
  AsyncLock<int> low2{kLow};
  AsyncLock<int> unranked;
  rt.block_on([&]() -> Future<void> {
    {
      auto l = co_await low.lock();
      auto l2 = co_await low2.lock();  // one rank held twice
      auto h = co_await high.lock();
      auto u = co_await unranked.lock();
    }
    {
      auto h = co_await high.lock();
      h.unlock();
      auto l = co_await low.lock();  // released early: nothing of `high` is left
    }
    auto h = co_await high.lock();
    auto l = low.try_lock();  // a try never waits
    EXPECT_TRUE(l.has_value());
  }());
}

// The record follows the task: another task on the same thread does not inherit what this one holds.
TEST_F(LockRankTest, HeldRanksBelongToTheTask) {
  rt.block_on(rt.spawn([&]() -> Future<void> {
    auto h = co_await high.lock();
    // One worker: the other task runs on this thread while this one waits for it.
    co_await rt.spawn([&]() -> Future<void> { auto l = co_await low.lock(); });
    h.unlock();
    auto l = co_await low.lock();
  }));
}

}  // namespace
}  // namespace klib
