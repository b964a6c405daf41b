#include "klib/event/task_event.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "klib/testing/eventually.h"

namespace klib {
namespace {

// What listeners saw, in order: "<listener><event>" entries such as "a1".
struct Log {
  std::mutex mu;
  std::vector<std::string> entries;
  void add(std::string s) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(entries, {});
  }
};

TEST(TaskEventTest, AnEventNobodyListensToIsDropped) {
  TaskEvent<int> ev;
  ev.emit(1);
  Log log;
  auto h = ev.add_listener([&](const int& v) { log.add("a" + std::to_string(v)); });
  ev.emit(2);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a2"}));
}

TEST(TaskEventTest, EventsEmittedByAListenerFollowTheCurrentEventInOrder) {
  TaskEvent<int> ev;
  Log log;
  auto a = ev.add_listener([&](const int& v) {
    log.add("a" + std::to_string(v));
    if (v == 1) {
      ev.emit(2);
      ev.emit(3);
      log.add("a returned");  // the inner emits delivered nothing yet
    }
  });
  auto b = ev.add_listener([&](const int& v) { log.add("b" + std::to_string(v)); });
  ev.emit(1);

  auto entries = log.take();
  ASSERT_EQ(entries.size(), 7u);
  // Every listener sees event n before any sees event n + 1; the order within one event is the table's.
  auto event_of = [](const std::string& e) { return e == "a returned" ? '1' : e[1]; };
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LE(event_of(entries[i - 1]), event_of(entries[i])) << i;
  auto returned = std::find(entries.begin(), entries.end(), "a returned");
  EXPECT_TRUE(std::none_of(entries.begin(), returned, [&](auto& e) { return event_of(e) != '1'; }));
}

TEST(TaskEventTest, AnEventEmittedWhileAnotherThreadDeliversIsDeliveredByThatThread) {
  TaskEvent<int> ev;
  std::mutex mu;
  std::condition_variable cv;
  bool second_emitted = false;
  std::vector<std::pair<int, std::thread::id>> calls;
  auto h = ev.add_listener([&](const int& v) {
    std::unique_lock lock(mu);
    calls.emplace_back(v, std::this_thread::get_id());
    cv.notify_all();
    // Hold the delivery until 2 is queued. An emit(2) that waited for this delivery would never let
    // that happen: the hold then ends at the deadline, and 2 is found delivered early.
    if (v == 1) cv.wait_for(lock, testing::kPatience, [&] { return second_emitted; });
  });

  std::thread deliverer([&] { ev.emit(1); });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, testing::kPatience, [&] { return !calls.empty(); })) << "1 was not delivered";
  }
  ev.emit(2);  // returns at once: the delivering thread owns the delivery
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(calls.size(), 1u);
    second_emitted = true;
  }
  cv.notify_all();
  std::thread::id deliverer_id = deliverer.get_id();
  deliverer.join();

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 1);
  EXPECT_EQ(calls[1].first, 2);
  EXPECT_EQ(calls[1].second, deliverer_id);
}

TEST(TaskEventTest, AListenerAddedDuringADeliveryGetsOnlyLaterEvents) {
  TaskEvent<int> ev;
  Log log;
  std::optional<TaskEventCbHandle> late;
  auto a = ev.add_listener([&](const int& v) {
    log.add("a" + std::to_string(v));
    if (!late) late.emplace(ev.add_listener([&](const int& w) { log.add("late" + std::to_string(w)); }));
  });
  ev.emit(1);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a1"}));
  EXPECT_EQ(ev.listener_count(), 2u);
  ev.emit(2);
  auto entries = log.take();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a2", "late2"}));
}

// A listener's closure, with a token that shows whether the closure still exists.
struct TrackedEvent {
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::weak_ptr<int> alive() const { return token; }
};

TEST(TaskEventTest, DroppingAHandleUnregistersItsListener) {
  struct Case {
    const char* name;
    bool from_inside;  // dropped by its own listener during a delivery
  };
  for (const Case& c : {Case{"no delivery running", false}, Case{"during a delivery", true}}) {
    SCOPED_TRACE(c.name);
    TaskEvent<int> ev;
    Log log;
    TrackedEvent t;
    std::weak_ptr<int> alive = t.alive();
    std::optional<TaskEventCbHandle> h;
    h.emplace(ev.add_listener([&log, &h, &c, token = std::move(t.token)](const int& v) {
      log.add("a" + std::to_string(v));
      if (c.from_inside) {
        h.reset();
        log.add("dropped");
      }
    }));
    auto other = ev.add_listener([&](const int& v) { log.add("b" + std::to_string(v)); });

    if (c.from_inside) {
      ev.emit(1);
      auto entries = log.take();
      EXPECT_EQ(std::count(entries.begin(), entries.end(), "a1"), 1);
      EXPECT_EQ(std::count(entries.begin(), entries.end(), "b1"), 1);
    } else {
      h.reset();
    }
    EXPECT_TRUE(alive.expired()) << "the listener is dropped once unregistered";
    EXPECT_EQ(ev.listener_count(), 1u);
    ev.emit(2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"b2"}));
  }
}

TEST(TaskEventTest, AHandleDroppedByAnotherListenerStopsLaterEvents) {
  TaskEvent<int> ev;
  Log log;
  std::optional<TaskEventCbHandle> victim;
  victim.emplace(ev.add_listener([&](const int& v) { log.add("v" + std::to_string(v)); }));
  auto killer = ev.add_listener([&](const int&) { victim.reset(); });
  ev.emit(1);  // the victim may or may not get this one, depending on the table's order
  log.take();
  ev.emit(2);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(ev.listener_count(), 1u);
}

TEST(TaskEventTest, AListenersResultDoesNotRemoveIt) {
  TaskEvent<int> ev;
  int calls = 0;
  auto h = ev.add_listener([&](const int&) {
    ++calls;
    return true;
  });
  ev.emit(1);
  ev.emit(2);
  EXPECT_EQ(calls, 2);
}

TEST(TaskEventTest, EventsWithoutDataAreCounted) {
  TaskEvent<> ev;
  int calls = 0;
  auto h = ev.add_listener([&] {
    if (++calls == 1) {
      ev.emit();
      ev.emit();
    }
  });
  ev.emit();
  EXPECT_EQ(calls, 3);
}

TEST(TaskEventTest, AListenerMayDropTheLastHoldOnTheChannel) {
  std::optional<TaskEvent<int>> ev(std::in_place);
  std::optional<TaskEventCbHandle> h;
  int calls = 0;
  h.emplace(ev->add_listener([&](const int&) {
    ++calls;
    h.reset();
    ev.reset();  // the handle `emit` was called on, and the channel with it
  }));
  ev->emit(1);
  EXPECT_EQ(calls, 1);
}

// Several threads emit while listeners come and go. Listeners registered throughout see one and the same
// sequence, which holds every event once; each emitter's events appear in its own order.
TEST(TaskEventTest, ConcurrentEmittersAndListenersSeeOneOrder) {
  TaskEvent<int> ev;
  constexpr int kEmitters = 4;
  constexpr int kPerEmitter = 2000;
  std::vector<int> seen_a, seen_b;  // written only by the delivering thread of the moment
  auto a = ev.add_listener([&](const int& v) { seen_a.push_back(v); });
  auto b = ev.add_listener([&](const int& v) { seen_b.push_back(v); });

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      auto h = ev.add_listener([](const int&) {});
    }
  });
  std::vector<std::thread> emitters;
  for (int e = 0; e < kEmitters; ++e) {
    emitters.emplace_back([&, e] {
      for (int i = 0; i < kPerEmitter; ++i) ev.emit(e * kPerEmitter + i);
    });
  }
  for (auto& t : emitters) t.join();
  stop.store(true);
  churn.join();
  ev.emit(-1);  // delivered on this thread once every earlier delivery ended

  ASSERT_EQ(seen_a.size(), size_t{kEmitters * kPerEmitter + 1});
  EXPECT_EQ(seen_a, seen_b);
  EXPECT_EQ(seen_a.back(), -1);
  std::vector<int> next(kEmitters, 0);
  for (size_t i = 0; i + 1 < seen_a.size(); ++i) {
    int emitter = seen_a[i] / kPerEmitter;
    EXPECT_EQ(seen_a[i] % kPerEmitter, next[emitter]++);
  }
}

}  // namespace
}  // namespace klib
