/*
 * Polls lock futures by hand on a single thread, so every interleaving of acquire, release and
 * cancel is fixed by the test. A script step changes the lock, a future or a guard, and wakeups
 * are collected after each step. The final queue state is then compared with the table, which also
 * exposes ids left behind by cancelled tickets. The remaining tests cover access through the
 * guard, early release and polling a finished future.
 */
#include "klib/sync/locks/async_lock.h"

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "klib/testing/manual_waker.h"

namespace klib {
namespace {

using testing::Polled;
using Lock = AsyncLock<std::string>;

// Runs a script of lock operations by several waiters. Steps, separated by spaces:
//   A+  A calls lock() and polls once      A?  A polls again
//   A-  A releases its guard               Ax  A drops its lock future
// `order` records who got the lock, `wakes` whose waker was woken, in order.
struct LockScript {
  // Declared first so that it is destroyed last: guards and futures left over at the end of a
  // script still point to it.
  Lock lock{"data"};
  std::map<char, std::optional<Polled<Lock::LockFuture>>> futures;
  std::map<char, std::optional<Lock::Guard>> guards;
  std::map<char, uint64_t> seen_wakes;
  std::string order;
  std::string wakes;

  void run(const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
      char who = step[0];
      switch (step[1]) {
        case '+': futures[who].emplace(lock.lock()); [[fallthrough]];
        case '?':
          if (futures[who]->poll()) {
            order += who;
            guards[who].emplace(futures[who]->take());
          }
          break;
        case '-': guards[who].reset(); break;
        case 'x': futures[who].reset(); break;
      }
      // Scans every live future, since a step by one waiter can wake another: in "H+ A+ B+ H- Ax",
      // dropping A passes its notification on and adds B.
      for (auto& [name, f] : futures) {
        if (!f) continue;
        for (uint64_t n = seen_wakes[name]; n < f->wakes(); ++n) wakes += name;
        seen_wakes[name] = f->wakes();
      }
    }
  }
};

TEST(AsyncLockTest, Scripts) {
  struct Case {
    const char* name;
    const char* steps;
    const char* order;
    const char* wakes;
    size_t queued;   // ids left in the waiter queue at the end
    size_t waiters;  // live tickets at the end
  };
  // In the last case B polls a free lock yet stays pending: after its first poll a future retries
  // only once its ticket is notified, and H- notified A.
  const Case cases[] = {
      {"uncontended lock and release leave the queue empty", "A+ A- B+ B-", "AB", "", 0, 0},
      {"releases wake waiters in registration order", "H+ A+ B+ C+ H- A? A- B? B- C? C-", "HABC", "ABC", 0, 0},
      {"a woken waiter that lost to a newcomer queues again behind the others", "H+ A+ B+ H- N+ A? N- B? B- A? A-",
       "HNBA", "ABA", 0, 0},
      {"dropping a notified, unpolled waiter wakes the next", "H+ A+ B+ H- Ax B? B-", "HB", "AB", 0, 0},
      {"dropping a waiter that was not notified wakes nobody", "H+ A+ B+ Ax", "H", "", 2, 1},
      {"its stale id goes at the next release", "H+ A+ B+ Ax H- B? B-", "HB", "B", 0, 0},
      {"a woken waiter re-registers before it retries; the free lock cancels that fresh ticket", "H+ A+ H- A?", "HA",
       "A", 1, 0},
      {"a woken waiter takes the free lock; its fresh ticket, cancelled, leaves a stale id", "H+ A+ B+ H- B? A?", "HA",
       "A", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockScript s;
    s.run(c.steps);
    EXPECT_EQ(s.order, c.order);
    EXPECT_EQ(s.wakes, c.wakes);
    auto snap = s.lock.waiters().snapshot();
    EXPECT_EQ(snap.queue.size(), c.queued);
    EXPECT_EQ(snap.waiters, c.waiters);
  }
}

TEST(AsyncLockTest, GuardGivesTheValueAndReleasesEarly) {
  Lock lock("a");
  testing::ManualWaker w;
  auto f = lock.lock();
  auto p = w.poll(f);
  ASSERT_TRUE(p.is_ready());
  auto g = p.take();
  *g += "b";
  EXPECT_FALSE(lock.try_lock());
  // Empties `g`, so its destructor releases nothing later.
  g.unlock();
  auto again = lock.try_lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, "ab");
}

TEST(AsyncLockDeathTest, PollingACompletedLockFutureIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Lock lock;
  testing::ManualWaker w;
  auto f = lock.lock();
  auto g = w.poll(f);
  ASSERT_TRUE(g.is_ready());
  // The completion check precedes any attempt; without it this poll would queue behind the guard
  // still held in `g`.
  EXPECT_DEATH((void)w.poll(f), "future polled after it completed");
}

}  // namespace
}  // namespace klib
