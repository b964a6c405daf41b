/*
 * Polls coroutines by hand and checks what each poll leaves behind: the result, the wakes counted
 * and the wakers still held. Where a wait is needed, a test first takes an AsyncLock with
 * try_lock, so that futures wanting the lock stay pending while that guard is held. Select and
 * yield are polled the same way, and a death test covers a poll after completion.
 */
#include "klib/task/future.h"

#include <string>

#include <gtest/gtest.h>

#include "klib/sync/locks/async_lock.h"
#include "klib/task/select.h"
#include "klib/task/yield.h"
#include "klib/testing/manual_waker.h"

namespace klib {
namespace {

using testing::ManualWaker;

Future<int> add_under_lock(AsyncLock<int>& lock, int n) {
  // The guard lives in this frame and is destroyed when the coroutine returns, so the lock is free
  // again before the awaiting caller resumes.
  auto g = co_await lock.lock();
  *g += n;
  co_return *g;
}

Future<std::string> nested(AsyncLock<int>& lock) {
  int a = co_await add_under_lock(lock, 1);
  co_await yield_now();
  int b = co_await add_under_lock(lock, 10);
  co_return std::to_string(a) + "," + std::to_string(b);
}

TEST(FutureTest, NestedChainWaitsOnTheInnermostLeafWithTheOuterWaker) {
  AsyncLock<int> lock(0);
  auto held = lock.try_lock();
  ManualWaker w;
  Future<std::string> f = nested(lock);

  EXPECT_TRUE(w.poll(f).is_pending());
  EXPECT_EQ(w.held(), 1u);  // the lock's ticket keeps the outer waker
  EXPECT_EQ(w.wakes(), 0u);

  held.reset();  // release: wakes the waiting chain
  EXPECT_EQ(w.wakes(), 1u);
  EXPECT_TRUE(w.poll(f).is_pending());  // took the lock, then yielded
  EXPECT_EQ(w.wakes(), 2u);             // the yield woke itself
  // The yield is over and the lock is free, so this poll runs to the end: 0 + 1 = 1, then 1 + 10 =
  // 11.
  auto p = w.poll(f);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(p.take(), "1,11");
  EXPECT_FALSE(f.valid());
  EXPECT_EQ(w.held(), 0u);
}

TEST(FutureTest, LazyUntilFirstPoll) {
  bool started = false;
  // The capture lives in this lambda object, so it must stay alive until f has run.
  auto make = [&]() -> Future<int> {
    started = true;
    co_return 3;
  };
  Future<int> f = make();
  EXPECT_FALSE(started);
  ManualWaker w;
  auto p = w.poll(f);
  EXPECT_TRUE(started);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(p.take(), 3);
}

TEST(FutureTest, DroppingASuspendedFutureCancelsWhatItAwaits) {
  AsyncLock<int> lock(0);
  auto held = lock.try_lock();
  ManualWaker a_waker;
  // Optional, so that the suspended future can be destroyed at a chosen point.
  std::optional<Future<int>> a(add_under_lock(lock, 1));
  auto b = add_under_lock(lock, 2);
  ManualWaker b_waker;
  EXPECT_TRUE(a_waker.poll(*a).is_pending());
  EXPECT_TRUE(b_waker.poll(b).is_pending());
  EXPECT_EQ(lock.waiters().snapshot().waiters, 2u);

  held.reset();  // notifies a
  EXPECT_EQ(a_waker.wakes(), 1u);
  a.reset();  // a drops its notified ticket: the notification goes to b
  EXPECT_EQ(a_waker.held(), 0u);
  EXPECT_EQ(b_waker.wakes(), 1u);
  auto p = b_waker.poll(b);
  ASSERT_TRUE(p.is_ready());
  // 0 + 2: a was destroyed before it could add its 1.
  EXPECT_EQ(p.take(), 2);
  EXPECT_EQ(lock.waiters().snapshot().waiters, 0u);
}

TEST(FutureTest, AwaitsABorrowedLeafInPlace) {
  AsyncLock<int> lock(5);
  auto read = [](AsyncLock<int>& l) -> Future<int> {
    auto f = l.lock();
    auto g = co_await f;  // an lvalue: polled where it stands
    co_return *g;
  };
  ManualWaker w;
  auto f = read(lock);
  auto p = w.poll(f);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(p.take(), 5);
}

TEST(SelectTest, FirstReadyWinsAndTheLoserIsDroppedAtOnce) {
  AsyncLock<int> lock(0);
  // Held to the end of the test, so the lock branch can't win.
  auto held = lock.try_lock();
  ManualWaker w;

  // The lock future registers on the first poll; the yield completes on the second.
  auto s = select(lock.lock(), yield_now());
  EXPECT_TRUE(w.poll(s).is_pending());
  EXPECT_EQ(lock.waiters().snapshot().waiters, 1u);
  auto p = w.poll(s);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(p.value().index(), 1u);
  EXPECT_EQ(lock.waiters().snapshot().waiters, 0u);  // cancelled before the select itself is gone
}

TEST(SelectTest, BothReadyFirstWins) {
  auto ready = []() -> Future<int> { co_return 1; };
  auto also_ready = []() -> Future<int> { co_return 2; };
  ManualWaker w;
  auto s = select(ready(), also_ready());
  auto p = w.poll(s);
  ASSERT_TRUE(p.is_ready());
  // Both complete on the first poll, so the argument order decides.
  ASSERT_EQ(p.value().index(), 0u);
  EXPECT_EQ(std::get<0>(p.value()), 1);
}

TEST(YieldTest, CompletesOnSecondPollAfterWakingItself) {
  ManualWaker w;
  auto y = yield_now();
  EXPECT_TRUE(w.poll(y).is_pending());
  EXPECT_EQ(w.wakes(), 1u);
  EXPECT_TRUE(w.poll(y).is_ready());
}

TEST(FutureDeathTest, PollingAfterCompletionIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto make = []() -> Future<void> { co_return; };
  ManualWaker w;
  auto f = make();
  // Completion destroys the frame and clears the handle, which is what the next poll trips over.
  ASSERT_TRUE(w.poll(f).is_ready());
  EXPECT_DEATH((void)w.poll(f), "future polled after it completed");
}

}  // namespace
}  // namespace klib
