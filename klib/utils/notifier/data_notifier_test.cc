/*
 * Checks the one-shot value slot through hand-driven polls and, in the last case, through real
 * threads. Waits are polled with Polled or ManualWaker, whose wakes() and held() counts show
 * whether a stored waker was woken, replaced or released. A wait registers only when a poll finds
 * no value, so the tests poll before a set wherever they expect a wake.
 */
#include "klib/utils/notifier/data_notifier.h"

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "klib/task/runtime.h"
#include "klib/testing/manual_waker.h"

namespace klib {
namespace {

using testing::ManualWaker;
using testing::Polled;

TEST(DataNotifierTest, SetBeforeAnyWaitCompletesAtTheFirstPollWithoutRegistering) {
  DataNotifier<int> n;
  n.set(7);
  Polled w(n.wait());
  ASSERT_TRUE(w.poll());
  EXPECT_EQ(w.output().get(), 7);
  EXPECT_EQ(n.waiter_count(), 0u);
  EXPECT_EQ(w.held(), 0u);
}

TEST(DataNotifierTest, OneSetWakesEveryWaiterAndAllReadTheSameValue) {
  DataNotifier<std::string> n;
  std::deque<Polled<DataNotifier<std::string>::Wait>> waits;
  for (int i = 0; i < 3; ++i) waits.emplace_back(n.wait());
  for (auto& w : waits) EXPECT_FALSE(w.poll());
  EXPECT_EQ(n.waiter_count(), 3u);

  n.set("answer");
  EXPECT_EQ(n.waiter_count(), 0u);
  for (auto& w : waits) {
    EXPECT_EQ(w.wakes(), 1u);
    EXPECT_EQ(w.held(), 0u);  // the set took the wakers out
    ASSERT_TRUE(w.poll());
    EXPECT_EQ(w.output().get(), "answer");
    // Equal addresses show that the waits refer to the one string in the shared record, not to
    // copies.
    EXPECT_EQ(&w.output().get(), &waits[0].output().get());
  }
}

TEST(DataNotifierTest, ASecondSetChangesNothingAndWakesNobody) {
  DataNotifier<int> n;
  Polled early(n.wait());
  EXPECT_FALSE(early.poll());
  n.set(1);
  // This call sees is_set under the lock and returns before taking the list, so neither the value
  // nor the wake count moves.
  n.set(2);
  EXPECT_EQ(early.wakes(), 1u);
  ASSERT_TRUE(early.poll());
  EXPECT_EQ(early.output().get(), 1);

  Polled late(n.wait());
  ASSERT_TRUE(late.poll());
  EXPECT_EQ(late.output().get(), 1);
}

TEST(DataNotifierTest, EachPendingPollReplacesTheWaitersEntry) {
  DataNotifier<int> n;
  auto wait = n.wait();
  ManualWaker first, second;
  EXPECT_TRUE(first.poll(wait).is_pending());
  EXPECT_TRUE(second.poll(wait).is_pending());
  EXPECT_EQ(n.waiter_count(), 1u);
  EXPECT_EQ(first.held(), 0u);  // the old entry's waker was dropped

  n.set(3);
  EXPECT_EQ(first.wakes(), 0u);
  EXPECT_EQ(second.wakes(), 1u);
}

TEST(DataNotifierTest, DroppingAWaitTakesItsEntryOut) {
  DataNotifier<int> n;
  Polled a(n.wait()), b(n.wait()), c(n.wait());
  a.poll();
  b.poll();
  c.poll();
  // The list held ids 1, 2, 3; removing 2 moves the last pair, c's, into the gap, and c must still
  // be woken below.
  b.drop();
  EXPECT_EQ(n.waiter_count(), 2u);
  EXPECT_EQ(b.held(), 0u);

  n.set(5);
  EXPECT_EQ(a.wakes(), 1u);
  EXPECT_EQ(b.wakes(), 0u);
  EXPECT_EQ(c.wakes(), 1u);

  // A wait that completed and is then dropped leaves nothing behind either.
  ASSERT_TRUE(a.poll());
  // The completing poll already cleared the registration, so the destructor has no id to remove.
  a.drop();
  EXPECT_EQ(n.waiter_count(), 0u);
}

TEST(DataNotifierTest, UnitNotifierSignalsOnce) {
  DataNotifier<> done;
  Polled w(done.wait());
  EXPECT_FALSE(w.poll());
  EXPECT_FALSE(done.is_set());
  done.set_unit();
  EXPECT_TRUE(done.is_set());
  EXPECT_TRUE(w.poll());
}

TEST(DataNotifierTest, WaitersOnManyThreadsAllSeeTheValueSetOnAnother) {
  Runtime rt({.worker_threads = 2});
  DataNotifier<std::vector<int>> n;
  std::atomic<int> seen{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // The reference stays valid after the temporary wait is gone because `n` still holds the
      // record.
      const std::vector<int>& v = rt.block_on(n.wait());
      if (v == std::vector<int>{1, 2, 3}) seen.fetch_add(1);
    });
  }
  // No order is forced: a waiter either finds the value set, or is in the list that set() takes.
  std::thread setter([&] { n.set({1, 2, 3}); });
  setter.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(seen.load(), 4);
  EXPECT_EQ(n.waiter_count(), 0u);
}

}  // namespace
}  // namespace klib
