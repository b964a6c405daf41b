/*
 * Checks the order in which tickets are woken and completed, and what remains in the queue
 * afterwards. Script turns a line of short steps into calls on one notifier and gathers wakes and
 * completions as strings, so a table can cover many interleavings. The tests after the table look
 * at ids, record ownership, waker replacement and the fatal second poll directly.
 */
#include "klib/utils/notifier/que_notifier.h"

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

// Runs a script of ticket operations against one notifier. Steps, separated by spaces:
//   A+  register a ticket for waiter A      A?  poll A's ticket
//   Ax  drop A's ticket                     !   notify_one
// `wakes` records, in order, each waiter whose waker was woken by a step.
struct Script {
  QueNotifier notifier;
  std::map<char, std::optional<Polled<QueNotifier::Ticket>>> tickets;
  // Wakes of each waiter already copied into `wakes`, so that a step adds only the difference.
  std::map<char, uint64_t> seen_wakes;
  std::string wakes;
  std::string ready;  // waiters whose ticket completed, in order

  void run(const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
      char who = step[0];
      if (step == "!") {
        notifier.notify_one();
      } else if (step[1] == '+') {
        tickets[who].emplace(notifier.register_waiter());
      } else if (step[1] == '?') {
        // A script must register a waiter before polling it; otherwise the optional here is empty.
        if (tickets[who]->poll()) ready += who;
      } else if (step[1] == 'x') {
        tickets[who].reset();
      }
      // A step wakes at most one waiter, so the map's name order cannot distort the recorded
      // order. A ticket dropped by this step is skipped, but its wakes were recorded after the
      // earlier step that caused them.
      for (auto& [name, t] : tickets) {
        if (!t) continue;
        for (uint64_t n = seen_wakes[name]; n < t->wakes(); ++n) wakes += name;
        seen_wakes[name] = t->wakes();
      }
    }
  }
  std::vector<uint64_t> queue() {
    auto q = notifier.snapshot().queue;
    return {q.begin(), q.end()};
  }
};

TEST(QueNotifierTest, Scripts) {
  struct Case {
    const char* name;
    const char* steps;
    const char* wakes;
    const char* ready;
    std::vector<uint64_t> queue;  // ids left in the queue at the end
    size_t waiters;               // entries left at the end
  };
  // In "A+ B+ A? B? ! Ax B?", A has id 0 and B id 1. The notify pops 0 and wakes A; dropping A
  // finds its entry notified, pops 1 and wakes B, giving wakes "AB" and ready "B". In "A+ B+ C+ Bx
  // Ax !", ids 0 and 1 are stale and C is notified, but C was never polled and has no waker, so
  // `wakes` stays empty while its entry remains.
  const Case cases[] = {
      {"each notification wakes the oldest waiter", "A+ B+ C+ A? B? C? ! ! ! C? B? A?", "ABC", "CBA", {}, 0},
      {"a notification with nobody waiting is lost", "! A+ A?", "", "", {0}, 1},
      {"notified before its first poll: completes on that poll", "A+ ! A?", "", "A", {}, 0},
      {"a dropped ticket that was notified passes the notification on", "A+ B+ A? B? ! Ax B?", "AB", "B", {}, 0},
      {"notified but never polled, then dropped: passes it on too", "A+ B+ B? ! Ax B?", "B", "B", {}, 0},
      {"a dropped ticket that was not notified wakes nobody and leaves its id", "A+ B+ A? B? Ax", "", "", {0, 1}, 1},
      {"the next notify discards the stale id on its way", "A+ B+ A? B? Ax !", "B", "", {}, 1},
      {"notify with no live waiter empties the queue", "A+ B+ Ax Bx !", "", "", {}, 0},
      {"a notification skips stale ids but stops at the first live one", "A+ B+ C+ Bx Ax !", "", "", {}, 1},
      {"a completed ticket, dropped, releases only its reference", "A+ B+ ! A? Ax ! B?", "", "AB", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new notifier per case restarts the ids at 0, which the expected queues rely on.
    Script s;
    s.run(c.steps);
    EXPECT_EQ(s.wakes, c.wakes);
    EXPECT_EQ(s.ready, c.ready);
    EXPECT_EQ(s.queue(), c.queue);
    EXPECT_EQ(s.notifier.snapshot().waiters, c.waiters);
  }
}

TEST(QueNotifierTest, IdsCountUpFromZeroAndTicketsHoldTheRecord) {
  QueNotifier n;
  EXPECT_EQ(n.snapshot().holders, 1u);
  {
    auto a = n.register_waiter();
    auto b = n.register_waiter();
    EXPECT_EQ(a.id(), 0u);
    EXPECT_EQ(b.id(), 1u);
    EXPECT_EQ(n.snapshot().next_id, 2u);
    EXPECT_EQ(n.snapshot().holders, 3u);
  }
  // Leaving the block destroyed both tickets, and each released its reference to the record.
  EXPECT_EQ(n.snapshot().holders, 1u);
}

TEST(QueNotifierTest, PendingPollKeepsOneCloneOfTheLatestWaker) {
  QueNotifier n;
  auto t = n.register_waiter();
  testing::ManualWaker first, second;
  EXPECT_TRUE(first.poll(t).is_pending());
  // The stored waker already wakes the same task, so will_wake() spares a second clone.
  EXPECT_TRUE(first.poll(t).is_pending());
  EXPECT_EQ(first.held(), 1u);
  EXPECT_TRUE(second.poll(t).is_pending());
  EXPECT_EQ(first.held(), 0u);  // the earlier waker was dropped
  EXPECT_EQ(second.held(), 1u);
  n.notify_one();
  EXPECT_EQ(first.wakes(), 0u);
  EXPECT_EQ(second.wakes(), 1u);
  // Notifying moved the waker out but left the entry, marked notified, for the next poll to
  // complete on.
  EXPECT_EQ(second.held(), 0u);
  EXPECT_TRUE(second.poll(t).is_ready());
}

TEST(QueNotifierTest, TicketOutlivesNotifier) {
  std::optional<QueNotifier> n(std::in_place);
  auto t = n->register_waiter();
  testing::ManualWaker w;
  EXPECT_TRUE(w.poll(t).is_pending());
  // The ticket has its own reference to the record, so its entry survives the notifier.
  n.reset();
  EXPECT_TRUE(w.poll(t).is_pending());  // still registered; nobody left to notify it
}

TEST(QueNotifierDeathTest, PollingACompletedTicketIsFatal) {
  // The threadsafe style runs the death statement in a freshly started test process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QueNotifier n;
  auto t = n.register_waiter();
  n.notify_one();
  testing::ManualWaker w;
  // Completing empties the ticket's record handle, which is what the next poll stops on.
  ASSERT_TRUE(w.poll(t).is_ready());
  EXPECT_DEATH((void)w.poll(t), "internal error: entered unreachable code: Unwaked item should always exist");
}

}  // namespace
}  // namespace klib
