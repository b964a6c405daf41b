/*
 * Drives the UI timer by hand, with a clock the tests set themselves and a sink that collects the
 * events it posts, so due times can be checked to the microsecond without real waiting. Most tests
 * queue work, move the clock, run one pass and compare the tags that came out. A few look at the
 * shared state through the timer's lock instead, because the due times and keys stored there are
 * what they check. The wake tests use the real wait, and the priority test replaces the scheduling
 * calls with scripted ones.
 */
#include "kgui/timer/ui_timer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/manual_ui_clock.h"

namespace kgui::ui_timer_test {
namespace {

using testing::FakeAppEventSink;
using testing::ManualClockSource;

constexpr uint64_t kStart = 1'700'000'000'000'000;  // µs since the epoch

// Without a tick the rows show a strict order: fast_polling gives 2 ms, then pending 4, then
// poll_fast 8, else 6000; poll_medium alone changes nothing. With a tick, poll_medium counts too:
// alone it gives 12 ms, and together with pending 4.
TEST(UiTimerWait, Table) {
  struct Row {
    bool tick, fast_polling, poll_fast, poll_medium, pending;
    TimerWait want;
  };
  const Row rows[] = {
      {false, true, false, false, false, {2, false}},    {false, true, true, true, true, {2, false}},
      {false, false, false, false, true, {4, false}},    {false, false, true, false, true, {4, false}},
      {false, false, true, false, false, {8, false}},    {false, false, false, true, false, {6000, true}},
      {false, false, false, false, false, {6000, true}}, {true, true, true, false, false, {2, false}},
      {true, true, false, true, false, {2, false}},      {true, true, false, false, true, {2, true}},
      {true, false, true, false, false, {4, false}},     {true, false, true, true, true, {4, false}},
      {true, false, false, true, true, {4, false}},      {true, false, false, true, false, {12, false}},
      {true, false, false, false, true, {4, true}},      {true, false, false, false, false, {100, true}},
  };
  for (const Row& r : rows) {
    // The five flags are printed as digits in row order, so a failing row reads for example 10010.
    EXPECT_EQ(choose_wait(r.tick, r.fast_polling, r.poll_fast, r.poll_medium, r.pending), r.want)
        << r.tick << r.fast_polling << r.poll_fast << r.poll_medium << r.pending;
  }
}

// The clock must be declared before the timer, since members are initialised in declaration order
// and the timer is built from it. Both hold the same source, so setting it in a test changes what
// the timer reads.
class UiTimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClockSource> clock = std::make_shared<ManualClockSource>(kStart);
  FakeAppEventSink sink;
  UiTimer timer{clock};

  // Runs one pass with the clock at `t` and returns the tags it posted.
  std::vector<uint8_t> pass_at(uint64_t t) {
    // The clock moves before the pass, because the pass takes its time from it. Taking the events
    // empties the sink, so each call returns just what its own pass posted.
    clock->set(t);
    timer.run_pass();
    std::vector<uint8_t> tags;
    for (auto& e : sink.take()) tags.push_back(e.event.tag());
    return tags;
  }
};

// Keyed timers need a due time strictly before the pass time, while heap entries and delayed calls
// also fire at equality. With everything due at t, the pass at t posts tag 20 and runs the call,
// and the pass at t + 1 posts the two keyed events.
TEST_F(UiTimerTest, KeyedTimersDueAtNowFireOnePassLaterHeapAndCallsInThatPass) {
  const uint64_t t = kStart + 10'000;
  std::vector<int> ran;
  {
    // The guard lives in its own block so that the state is released before the timer's own
    // methods are called below.
    auto g = timer.lock();
    UiTimer::insert_update_timer(*g, 0, 1, {t, ev::StatusPass{1}});
    UiTimer::insert_frame_timer(*g, {0, 1, nullptr}, {t, ev::Redraw{1}});
  }
  timer.push_due(t, ev::PressTimeout{});
  timer.schedule_callback(t, [&] { ran.push_back(1); });

  EXPECT_EQ(pass_at(t - 1), std::vector<uint8_t>{});
  EXPECT_TRUE(ran.empty());
  // At exactly the due time: the heap entry and the call, not the keyed ones.
  EXPECT_EQ(pass_at(t), std::vector<uint8_t>{20});
  EXPECT_EQ(ran, std::vector<int>{1});
  auto later = pass_at(t + 1);
  // The two keyed events come from different maps, and their order relative to each other is not
  // part of the check.
  std::sort(later.begin(), later.end());
  EXPECT_EQ(later, (std::vector<uint8_t>{6, 13}));
}

// While posting is off (the event loop is shutting down), what falls due is dropped, not kept for a later loop:
// events, and delayed calls, whose work is for the main thread (a window's activity refresh posts to it).
TEST_F(UiTimerTest, WithPostingOffWhatFallsDueIsDropped) {
  const uint64_t t = kStart + 10'000;
  timer.set_posting(false);
  timer.push_due(t, ev::PressTimeout{});
  timer.push_immediate(ev::Ignored{});
  // If this call were run rather than dropped, its event would show up in the list that the next
  // line expects to be empty.
  timer.schedule_callback(t, [] { post_app_event(ev::Ignored{}); });
  EXPECT_EQ(pass_at(t), std::vector<uint8_t>{});
  timer.set_posting(true);
  EXPECT_EQ(pass_at(t + 1), std::vector<uint8_t>{});
  // A fresh event does come through, so the empty pass before it means the old work was dropped
  // and not that posting was still off.
  timer.push_immediate(ev::Ignored{});
  EXPECT_EQ(pass_at(t + 2), std::vector<uint8_t>{32});
}

// Both inserts return the entry that lost. For update timers that is the old one (due 100,
// replaced by 200); for frame timers it is the new one (due 50, refused because 100 is already
// there).
TEST_F(UiTimerTest, UpdateTimersReplaceFrameTimersKeep) {
  auto g = timer.lock();
  EXPECT_FALSE(UiTimer::insert_update_timer(*g, 0, 9, {100, ev::StatusPass{1}}));
  auto replaced = UiTimer::insert_update_timer(*g, 0, 9, {200, ev::StatusPass{2}});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->due, 100u);
  EXPECT_EQ(g->update_timers.size(), 1u);
  EXPECT_EQ(g->update_timers.at({0, 9}).due, 200u);
  EXPECT_EQ(g->update_timers.at({0, 9}).event.get<ev::StatusPass>()->root, 2u);

  auto owner = std::make_shared<int>(0);
  EXPECT_FALSE(UiTimer::insert_frame_timer(*g, {2, 9, owner}, {100, ev::Redraw{1}}));
  auto rejected = UiTimer::insert_frame_timer(*g, {2, 9, owner}, {50, ev::Redraw{2}});
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->due, 50u);
  EXPECT_EQ(g->frame_timers.at({2, 9, owner}).due, 100u);
  // The rejected key's pointer was released: only the map's key and ours hold it.
  EXPECT_EQ(owner.use_count(), 2);
  // The pointer takes part in the key: another target or none is another entry.
  EXPECT_FALSE(UiTimer::insert_frame_timer(*g, {2, 9, nullptr}, {100, ev::Redraw{1}}));
  EXPECT_FALSE(UiTimer::insert_frame_timer(*g, {2, 9, std::make_shared<int>(0)}, {100, ev::Redraw{1}}));
  EXPECT_EQ(g->frame_timers.size(), 3u);
}

// The next due time is counted from the previous due time, not from when the pass ran. The first
// tick is due at kStart and the second one interval later; though the second is posted as late as
// kStart + 100'001, the third is still due at kStart plus two intervals.
TEST_F(UiTimerTest, OneTickOutstandingAndNextDueFromThePreviousDue) {
  timer.set_tick_running(true);
  EXPECT_EQ(pass_at(kStart), std::vector<uint8_t>{18});
  // Unacknowledged: no second tick however late it gets.
  EXPECT_EQ(pass_at(kStart + 100'000), std::vector<uint8_t>{});
  // Clearing the flag stands for the main thread having handled the tick; until then a pass posts
  // no other.
  timer.lock()->tick_outstanding = false;
  EXPECT_EQ(pass_at(kStart + 100'001), std::vector<uint8_t>{18});
  EXPECT_EQ(timer.lock()->next_tick, kStart + 2 * kInitialTickInterval);
  // Stopped: nothing more.
  timer.lock()->tick_outstanding = false;
  timer.set_tick_running(false);
  EXPECT_EQ(pass_at(kStart + 200'000), std::vector<uint8_t>{});
}

TEST_F(UiTimerTest, TickEventCarriesThePassTime) {
  timer.set_tick_running(true);
  clock->set(kStart + 5);
  timer.run_pass();
  auto got = sink.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event.get<ev::AnimationTick>()->time_us, kStart + 5);
}

// Sequence numbers count separately for each due time, so the call at due - 1 gets 0 again
// although two calls came before it. Calls run by due time first and sequence second, which puts
// -1 ahead of the rest.
TEST_F(UiTimerTest, DelayedCallSequencesAndOrder) {
  const uint64_t due = kStart + 1000;
  std::vector<int> order;
  EXPECT_EQ(timer.schedule_callback(due, [&] { order.push_back(0); }), (DelayedCallKey{due, 0}));
  EXPECT_EQ(timer.schedule_callback(due, [&] { order.push_back(1); }), (DelayedCallKey{due, 1}));
  EXPECT_EQ(timer.schedule_callback(due - 1, [&] { order.push_back(-1); }), (DelayedCallKey{due - 1, 0}));
  EXPECT_EQ(timer.schedule_callback(due, [&] { order.push_back(2); }), (DelayedCallKey{due, 2}));
  pass_at(due);
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2}));
}

TEST_F(UiTimerTest, CancelTakesAPendingCallOut) {
  bool ran = false;
  auto h = timer.schedule_callback(kStart + 1000, [&] { ran = true; });
  auto cancelled = timer.cancel_call(h);
  ASSERT_TRUE(cancelled);
  // The first cancel took the call out, so the same key finds nothing the second time.
  EXPECT_FALSE(timer.cancel_call(h));
  pass_at(kStart + 2000);
  EXPECT_FALSE(ran);
  // A call whose due time lies before the clock is no longer cancellable.
  auto late = timer.schedule_callback(kStart + 1500, [] {});
  EXPECT_FALSE(timer.cancel_call(late));
}

// The first call schedules another from inside the pass that is running it, so a pass must allow
// new entries while it runs calls. The inner one, due 10 µs later, waits for the next pass.
TEST_F(UiTimerTest, DelayedCallsMayScheduleMore) {
  int runs = 0;
  timer.schedule_callback(kStart + 10, [&] {
    ++runs;
    timer.schedule_callback(kStart + 20, [&] { ++runs; });
  });
  pass_at(kStart + 10);
  EXPECT_EQ(runs, 1);
  pass_at(kStart + 20);
  EXPECT_EQ(runs, 2);
}

// A source that goes back must not take the timer's time back. At 10 s the source drops to 5 s and
// the time holds at 10; when the source reaches 7 s it has gained 2, so the time becomes 12 s.
TEST_F(UiTimerTest, ClockStandsStillWhileTheSourceGoesBack) {
  pass_at(kStart + 10'000'000);
  EXPECT_EQ(timer.now(), kStart + 10'000'000);
  pass_at(kStart + 5'000'000);  // set back by 5 s
  EXPECT_EQ(timer.now(), kStart + 10'000'000);
  pass_at(kStart + 7'000'000);
  EXPECT_EQ(timer.now(), kStart + 12'000'000);  // moves on at the source's rate from the new offset
}

// A read outside the fast-poll period refreshes the time and opens such a period. Inside it reads
// return the value of the last refresh, so 500 µs later the answer is unchanged until a pass
// renews it.
TEST_F(UiTimerTest, ReadingTheClockRefreshesItAndStartsFastPolling) {
  clock->set(kStart + 3'000'000);  // seconds after the last pass
  EXPECT_EQ(timer.clock_now(), kStart + 3'000'000);
  // Within the fast-poll period readers share the frozen value, and the thread passes every 2 ms.
  clock->set(kStart + 3'000'500);
  EXPECT_EQ(timer.clock_now(), kStart + 3'000'000);
  clock->set(kStart + 3'002'000);
  EXPECT_EQ(timer.run_pass(), (TimerWait{2, false}));
  EXPECT_EQ(timer.clock_now(), kStart + 3'002'000);
  clock->set(kStart + 3'000'000 + kFastPollPeriodUs);
  EXPECT_EQ(timer.run_pass(), (TimerWait{6000, true}));
  // The period ended: the next reader refreshes again.
  clock->set(kStart + 4'000'000);
  EXPECT_EQ(timer.clock_now(), kStart + 4'000'000);
}

TEST_F(UiTimerTest, TimestampListenersGetEachPassTimeAndKeepThePassShort) {
  std::vector<uint64_t> seen;
  auto h = timer.timestamp_event().add_listener([&](const uint64_t& t) { seen.push_back(t); });
  EXPECT_EQ(timer.run_pass(), (TimerWait{4, false}));  // a listener counts as pending work
  clock->set(kStart + 7);
  timer.run_pass();
  EXPECT_EQ(seen, (std::vector<uint64_t>{kStart, kStart + 7}));
}

// The clock does not move between the two requests, so the due time cannot tell them apart; the
// scale of 2048 shows that the second replaced the first. Being a keyed timer, it is still silent
// at exactly its due time.
TEST_F(UiTimerTest, KeyedDeferredPostIs30msAheadAndReplaces) {
  timer.schedule_update_event(1, 5, ev::WindowGeometry{5, 0, 1024});
  timer.schedule_update_event(1, 5, ev::WindowGeometry{5, 1, 2048});
  {
    auto g = timer.lock();
    ASSERT_EQ(g->update_timers.size(), 1u);
    auto& e = g->update_timers.at({1, 5});
    EXPECT_EQ(e.due, kStart + kKeyedDeferredDelayUs);
    EXPECT_EQ(e.event.get<ev::WindowGeometry>()->fallback_scale, 2048u);
  }
  EXPECT_EQ(pass_at(kStart + kKeyedDeferredDelayUs), std::vector<uint8_t>{});
  EXPECT_EQ(pass_at(kStart + kKeyedDeferredDelayUs + 1), std::vector<uint8_t>{27});
}

TEST_F(UiTimerTest, FrameTimerDelays) {
  struct Row {
    uint64_t delay, ahead;
  };
  // Delays below 1000 µs are raised to 1000, and from there on they are used as given.
  for (Row r : {Row{0, 1000}, Row{500, 1000}, Row{1000, 1000}, Row{1001, 1001}}) {
    // An entry left from the previous row would keep its due time and hide the new one, so the map
    // is emptied first.
    timer.lock()->frame_timers.clear();
    timer.schedule_delayed_frame(7, r.delay);
    EXPECT_EQ(timer.lock()->frame_timers.at({2, 7, nullptr}).due, kStart + r.ahead) << r.delay;
  }
  // A second request keeps the first due time.
  timer.lock()->frame_timers.clear();
  timer.schedule_delayed_frame(7, 2000);
  timer.schedule_delayed_frame(7, 500);
  EXPECT_EQ(timer.lock()->frame_timers.at({2, 7, nullptr}).due, kStart + 2000);
}

// A retry is stored under kind 3, and only if its window has no frame timer waiting. The entry of
// kind 0 for window 7 therefore blocks the retry for 7 but not the one for 8.
TEST_F(UiTimerTest, FrameRetryYieldsToPendingFramesOfTheSameWindowOnly) {
  timer.lock()->frame_timers.emplace(FrameTimerKey{0, 7, nullptr}, TimedEvent{kStart + 1, ev::Redraw{7}});
  timer.schedule_frame_timers(7, 0);
  timer.schedule_frame_timers(8, 0);
  auto g = timer.lock();
  EXPECT_FALSE(g->frame_timers.contains({3, 7, nullptr}));
  EXPECT_TRUE(g->frame_timers.contains({3, 8, nullptr}));
}

// The check works one way only: a retry that is already waiting does not keep a delayed frame out,
// since their kinds make different keys. The delayed frame's zero delay becomes 1000 µs, and keyed
// timers fire after their due time, hence the pass at 1001.
TEST_F(UiTimerTest, PendingRetryDoesNotBlockADelayedFrameBothFire) {
  timer.schedule_frame_timers(7, 0);
  timer.schedule_delayed_frame(7, 0);
  EXPECT_EQ(pass_at(kStart + 1001), (std::vector<uint8_t>{11, 11}));
}

// A new source drops the held time: the clock goes from 10 s back to kStart, where the same step
// back within one source would have held it.
TEST_F(UiTimerTest, AReplacedSourceRestartsTheClock) {
  pass_at(kStart + 10'000'000);
  auto other = std::make_shared<ManualClockSource>(kStart);
  timer.replace_clock_source(other);
  EXPECT_EQ(timer.now(), kStart);
  EXPECT_EQ(timer.clock_now(), kStart);
  other->set(kStart + 2);
  timer.run_pass();
  EXPECT_EQ(timer.now(), kStart + 2);
}

// The argument is in thousandths of a hertz. The expected values match seven eighths of the frame
// time in whole microseconds: 60 Hz gives 16'666 and so 14'582, 120 Hz gives 8'333 and so 7'291.
TEST(UiTimerInterval, RefreshRatesAndShrinkOnly) {
  EXPECT_EQ(tick_interval_for_refresh(60'000), 14'582u);
  EXPECT_EQ(tick_interval_for_refresh(120'000), 7'291u);
  UiTimer timer(std::make_shared<ManualClockSource>(kStart));
  timer.lower_tick_interval(tick_interval_for_refresh(120'000));
  // The longer interval comes second and must leave the shorter one in place.
  timer.lower_tick_interval(tick_interval_for_refresh(60'000));
  EXPECT_EQ(timer.lock()->tick_interval, 7'291u);
}

TEST(UiTimerWake, AWakeBeforeTheWaitIsNotLost) {
  UiTimer timer(std::make_shared<ManualClockSource>(kStart));
  // Between the decision to wait and the wait itself, an inserter wakes the thread.
  FakeAppEventSink sink;
  TimerWait w = timer.run_pass();
  ASSERT_EQ(w, (TimerWait{6000, true}));
  timer.schedule_callback(kStart + 1, [] {});
  auto start = std::chrono::steady_clock::now();
  timer.wait(w);
  // The limit lies well under the 6 s that the wait would last if the wake were lost, and leaves
  // room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(UiTimerWake, AWakeCutsAWaitShort) {
  UiTimer timer(std::make_shared<ManualClockSource>(kStart));
  FakeAppEventSink sink;
  TimerWait w = timer.run_pass();
  std::atomic<bool> waiting{false};
  std::thread th([&] {
    // The flag is set just before the wait is entered, so the push may arrive shortly before the
    // wait or during it.
    waiting = true;
    timer.wait(w);
  });
  while (!waiting) std::this_thread::yield();
  timer.push_immediate(ev::LanguageChanged{});
  th.join();
  EXPECT_TRUE(timer.lock()->waiting);  // still set: the next pass clears it
}

// Scheduling calls that a test scripts.
struct FakeSched : SchedOps {
  int policy = SCHED_OTHER;
  int get_rc = 0, lo = 0, hi = 0, set_rc = 0;
  int set_calls = 0;
  int get(int* p, int* prio) override {
    *p = policy;
    *prio = 0;
    return get_rc;
  }
  int priority_min(int) override { return lo; }
  int priority_max(int) override { return hi; }
  // Counts its calls so that a test can tell a refused priority from one that was tried.
  int set(int, int) override {
    ++set_calls;
    return set_rc;
  }
};

// An empty `want` means success. Errors from get and set are returned as error numbers and
// reported with their code, so EPERM gives 1 and ESRCH gives 3.
TEST(UiTimerPriority, PolicyChecks) {
  struct Row {
    int policy, get_rc, lo, hi, set_rc;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {SCHED_OTHER, 0, 0, 0, 0, "PriorityNotInRange(0..=0)"},
      {SCHED_FIFO, 0, 1, 99, 0, std::nullopt},
      {SCHED_RR, 0, 1, 99, EPERM, "Os { code: 1 }"},
      {SCHED_BATCH, 0, 0, 0, 0, "Can't parse schedule policy from posix"},
      {SCHED_FIFO, ESRCH, 1, 99, 0, "Os { code: 3 }"},
  };
  for (const Row& r : rows) {
    FakeSched s;
    s.policy = r.policy;
    s.get_rc = r.get_rc;
    s.lo = r.lo;
    s.hi = r.hi;
    s.set_rc = r.set_rc;
    EXPECT_EQ(raise_timer_priority(s), r.want) << r.policy;
    if (r.want && r.want->starts_with("PriorityNotInRange")) {
      // An unusable range must be noticed before the scheduler is asked to change anything.
      EXPECT_EQ(s.set_calls, 0);
    }
  }
}

}  // namespace
}  // namespace kgui::ui_timer_test
