/*
 * Most tests drive waits by hand on one thread, so that each poll, wake and drop happens at a
 * known point, and then compare results, waiter counts and recorded generations. They cover
 * coalescing, listening back, replacing and removing registrations, and both ways to close. The
 * last test sets listener threads against a notifying thread; the schedule varies there, so it
 * checks upper bounds on the rounds instead of exact counts.
 */
#include "klib/utils/notifier/cycle_notifier.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "klib/task/future.h"
#include "klib/task/runtime.h"
#include "klib/testing/manual_waker.h"

namespace klib {
namespace {

using testing::ManualWaker;
using testing::Polled;

// Polls a fresh wait on `l` once: its result, or none while it waits (the wait is dropped afterwards).
std::optional<bool> poll_once(CycleListener& l) {
  ManualWaker w;
  auto wait = CycleNotifier::wait_next(l);
  auto p = w.poll(wait);
  if (p.is_pending()) return std::nullopt;
  return p.take();
}

TEST(CycleNotifierTest, NotificationsWhileNobodyWaitsCoalesceIntoOne) {
  CycleNotifier n;
  auto l = n.listen();
  ASSERT_TRUE(l);
  EXPECT_EQ(poll_once(*l), std::nullopt);  // nothing new yet

  n.notify();
  n.notify();
  EXPECT_EQ(poll_once(*l), true);
  // The completed wait recorded the current generation, so the listener went from 0 straight to 2
  // and the next wait finds nothing new.
  EXPECT_EQ(l->seen(), 2u);
  EXPECT_EQ(poll_once(*l), std::nullopt);  // both were seen at once
  EXPECT_EQ(n.waiter_count(), 0u);         // the dropped wait took its entry back
}

TEST(CycleNotifierTest, ANotificationReachesListenersTakenBeforeItAndNoneTakenAfter) {
  CycleNotifier n;
  auto before = n.listen();
  n.notify();
  auto after = n.listen();

  Polled a(CycleNotifier::wait_next(*before));
  Polled b(CycleNotifier::wait_next(*after));
  // The counter is 1 here: `before` last saw 0 and completes, while `after` started at 1 and has
  // to wait for 2.
  ASSERT_TRUE(a.poll());
  EXPECT_TRUE(a.output());
  EXPECT_FALSE(b.poll());

  n.notify();
  EXPECT_EQ(b.wakes(), 1u);
  ASSERT_TRUE(b.poll());
  EXPECT_TRUE(b.output());
}

TEST(CycleNotifierTest, ListeningBackCompletesTheFirstWaitAtOnce) {
  CycleNotifier n;
  // At cycle 0 the listener starts at 2^64 - 1, which differs from the counter. The first wait
  // then records 0, so the second one is pending.
  auto l = n.listen(1);
  EXPECT_EQ(poll_once(*l), true);
  EXPECT_EQ(poll_once(*l), std::nullopt);
}

TEST(CycleNotifierTest, OneNotifyWakesEveryWaiterOnce) {
  CycleNotifier n;
  std::vector<CycleListener> listeners;
  // All listeners are in place before the first wait is made: a wait points at its listener, and a
  // later `push_back` could move the vector's elements.
  for (int i = 0; i < 3; ++i) listeners.push_back(*n.listen());
  // A deque leaves its elements where they are when it grows at the end.
  std::deque<Polled<CycleNotifier::Wait>> waits;
  for (auto& l : listeners) waits.emplace_back(CycleNotifier::wait_next(l));
  for (auto& w : waits) EXPECT_FALSE(w.poll());
  EXPECT_EQ(n.waiter_count(), 3u);

  n.notify();
  EXPECT_EQ(n.waiter_count(), 0u);
  for (auto& w : waits) {
    EXPECT_EQ(w.wakes(), 1u);
    EXPECT_EQ(w.held(), 0u);
    ASSERT_TRUE(w.poll());
    EXPECT_TRUE(w.output());
  }
}

TEST(CycleNotifierTest, EachPendingPollReplacesTheWaitersEntry) {
  CycleNotifier n;
  auto l = n.listen();
  auto wait = CycleNotifier::wait_next(*l);
  ManualWaker first, second;
  EXPECT_TRUE(first.poll(wait).is_pending());
  // The same wait polled with another waker swaps its registration instead of adding a second, so
  // only the waker of the latest poll is woken.
  EXPECT_TRUE(second.poll(wait).is_pending());
  EXPECT_EQ(n.waiter_count(), 1u);
  EXPECT_EQ(first.held(), 0u);

  n.notify();
  EXPECT_EQ(first.wakes(), 0u);
  EXPECT_EQ(second.wakes(), 1u);
}

TEST(CycleNotifierTest, DroppingAWaitTakesItsEntryOut) {
  CycleNotifier n;
  auto l1 = n.listen(), l2 = n.listen();
  Polled a(CycleNotifier::wait_next(*l1)), b(CycleNotifier::wait_next(*l2));
  a.poll();
  b.poll();
  a.drop();
  EXPECT_EQ(n.waiter_count(), 1u);
  EXPECT_EQ(a.held(), 0u);
  n.notify();
  EXPECT_EQ(a.wakes(), 0u);
  EXPECT_EQ(b.wakes(), 1u);

  // The notification is not lost to the listener whose wait was dropped.
  EXPECT_EQ(poll_once(*l1), true);
}

TEST(CycleNotifierTest, CloseAnswersFalseToWaitingAndLaterWaits) {
  struct Case {
    const char* name;
    bool drop_handle;  // close by dropping the notifier
  };
  for (const Case& c : {Case{"close", false}, Case{"drop", true}}) {
    SCOPED_TRACE(c.name);
    std::optional<CycleNotifier> n(std::in_place);
    auto l1 = n->listen(), l2 = n->listen();
    Polled a(CycleNotifier::wait_next(*l1)), b(CycleNotifier::wait_next(*l2));
    a.poll();
    b.poll();
    if (c.drop_handle) {
      // The destructor closes the notifier. Each listener holds its own reference to the shared
      // record, so the waits can still be polled below.
      n.reset();
    } else {
      n->close();
      EXPECT_TRUE(n->is_closed());
      EXPECT_FALSE(n->listen());  // no listener on a closed notifier
    }
    for (auto* w : {&a, &b}) {
      EXPECT_EQ(w->wakes(), 1u);
      ASSERT_TRUE(w->poll());
      EXPECT_FALSE(w->output());
    }
    // On a closed notifier a fresh wait answers at its first poll without comparing generations,
    // so asking again gives the same result.
    EXPECT_EQ(poll_once(*l1), false);
    EXPECT_EQ(poll_once(*l1), false);
  }
}

TEST(CycleNotifierTest, CloseAdvancesOnceNotifyStillAdvances) {
  CycleNotifier n;
  n.close();
  // The second close finds the bit already set and returns before advancing, which leaves the
  // counter at 1.
  n.close();
  EXPECT_EQ(n.cycle(), 1u);
  n.notify();
  EXPECT_EQ(n.cycle(), 2u);
}

TEST(CycleNotifierTest, OptionalWaitAndSleepForSelectionLoops) {
  CycleNotifier n;
  auto l = n.listen();
  ManualWaker w;

  std::optional<CycleNotifier::Wait> wait;
  EXPECT_TRUE(CycleNotifier::poll_wait_opt(wait, w.waker()).is_pending());  // absent: pending for ever
  wait.emplace(CycleNotifier::wait_next(*l));
  EXPECT_TRUE(CycleNotifier::poll_wait_opt(wait, w.waker()).is_pending());
  EXPECT_TRUE(wait);
  n.notify();
  auto p = CycleNotifier::poll_wait_opt(wait, w.waker());
  ASSERT_TRUE(p.is_ready());
  EXPECT_TRUE(p.take());
  EXPECT_FALSE(wait);

  std::optional<Sleep> sleep;
  EXPECT_TRUE(poll_sleep_opt(sleep, w.waker()).is_pending());
  // The deadline is reached by the time of the poll, so the sleep is ready without any waiting.
  sleep.emplace(sleep_until(Clock::now()));
  EXPECT_TRUE(poll_sleep_opt(sleep, w.waker()).is_ready());
  EXPECT_FALSE(sleep);
}

// A listener task counts generations while another thread notifies and then closes; every listener ends
// with false and no waiter is left behind.
TEST(CycleNotifierTest, ListenersOnThreadsFollowNotifiesUntilClosed) {
  Runtime rt({.worker_threads = 2});
  CycleNotifier n;
  constexpr int kListeners = 3;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kListeners; ++i) {
    // Listeners are taken before the notifying thread starts, so each begins at generation 0 and
    // none can find the notifier closed already.
    auto l = n.listen();
    ASSERT_TRUE(l);
    threads.emplace_back([&rt, &finished, l = std::move(*l)]() mutable {
      uint64_t rounds = 0;
      while (rt.block_on(CycleNotifier::wait_next(l))) ++rounds;
      // 1000 notifications and the closing advance make 1001 generations. The wait that ends the
      // loop returns false and is not counted, so `rounds` stays within 1000; coalescing can make
      // it much smaller.
      EXPECT_LE(rounds, 1000u);
      EXPECT_LE(l.seen(), 1001u);
      finished.fetch_add(1);
    });
  }
  std::thread notifier([&] {
    for (int i = 0; i < 1000; ++i) n.notify();
    n.close();
  });
  // The listener loops end only once the notifier is closed, which has happened when this join
  // returns.
  notifier.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(finished.load(), kListeners);
  EXPECT_EQ(n.waiter_count(), 0u);
}

}  // namespace
}  // namespace klib
