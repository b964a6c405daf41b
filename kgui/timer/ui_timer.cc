/*
 * Keeps pending events, keyed timers, delayed calls and the tick in one locked record, which a
 * single thread empties pass by pass. Inserters edit the record and wake the thread if it is in a
 * signal wait. A pass collects due work under the timer lock, hands it out under a separate
 * posting mutex, and returns the wait that precedes the next pass. Time is read from an atomic,
 * which clock_now refreshes itself when no fast-poll period is open.
 */
#include "kgui/timer/ui_timer.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include <fmt/core.h>

#include "kgui/app_event/post_app_event.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

// The Fx hash step over 64-bit words.
uint64_t fx_add(uint64_t h, uint64_t word) { return (std::rotl(h, 5) ^ word) * 0x517cc1b727220a95ULL; }

// Moves the events of the entries due strictly before `now` into `out` and removes the entries.
template <class Map>
void take_keyed_due(Map& map, uint64_t now, std::vector<AppEvent>& out) {
  // Entries come out in the hash map's iteration order, so keyed events taken in one pass are not
  // sorted by due time.
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.due < now) {
      out.push_back(std::move(it->second.event));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

size_t UpdateTimerKeyHash::operator()(const UpdateTimerKey& k) const { return fx_add(fx_add(0, k.kind), k.id); }

size_t FrameTimerKeyHash::operator()(const FrameTimerKey& k) const {
  uint64_t h = fx_add(fx_add(0, k.kind), k.id);
  h = fx_add(h, k.ptr != nullptr);
  // Hashing the address, not the pointee, matches the key's equality; a null pointer adds only the
  // zero word above.
  if (k.ptr) h = fx_add(h, reinterpret_cast<uintptr_t>(k.ptr.get()));
  return h;
}

// The first matching row decides: with the tick stopped, nothing pending and fast window polling,
// the thread sleeps 8 ms; with every flag false it waits up to 6000 ms for a signal. Medium
// polling counts only while the tick runs.
TimerWait choose_wait(bool tick_active, bool fast_polling, bool poll_fast, bool poll_medium, bool has_pending) {
  if (!tick_active) {
    if (fast_polling) return {2, false};
    if (has_pending) return {4, false};
    if (poll_fast) return {8, false};
    return {6000, true};
  }
  if (fast_polling) {
    if (poll_fast || poll_medium) return {2, false};
    return {2, true};
  }
  if (poll_fast) return {4, false};
  if (poll_medium) return has_pending ? TimerWait{4, false} : TimerWait{12, false};
  return has_pending ? TimerWait{4, true} : TimerWait{100, true};
}

void UiTimer::Locked::unlock_and_wake() {
  // The flag belongs to the record, so it is read before the unlock; waking afterwards keeps the
  // thread from running straight into a held timer lock.
  bool waiting = guard_->waiting;
  guard_.unlock();
  if (waiting) timer_->wake();
}

UiTimer::UiTimer(std::shared_ptr<UiClockSource> source) : clock_base_(std::move(source)) {
  // Readers that come before the first pass get a real time instead of zero.
  now_.store(clock_base_.sample(), std::memory_order_release);
}

UiTimer& UiTimer::global() {
  // Never destroyed: the timer thread runs until the process ends.
  static UiTimer* timer = new UiTimer(system_ui_clock_source());
  return *timer;
}

void UiTimer::replace_clock_source(std::shared_ptr<UiClockSource> source) {
  auto g = lock();
  clock_base_.reset(std::move(source));
  g.set_now(clock_base_.sample());
  // Zero marks no open period, so the next clock_now samples the new source instead of returning
  // the stored time.
  fast_poll_until_.store(0, std::memory_order_release);
}

uint64_t UiTimer::clock_now() {
  // A nonzero deadline means passes are following each other at 2 ms waits, so the stored time is
  // recent enough to return without the lock.
  if (fast_poll_until_.load(std::memory_order_acquire) != 0) return now();
  auto g = lock();
  // Outside a fast-poll period `now` may be seconds old: refresh it, never moving it back.
  uint64_t n = std::max(now(), clock_base_.sample());
  // The time is stored before the deadline: a reader that sees the nonzero deadline then also sees
  // this time or a later one.
  g.set_now(n);
  fast_poll_until_.store(n + kFastPollPeriodUs, std::memory_order_release);
  g.unlock_and_wake();
  return n;
}

void UiTimer::wake() {
  {
    std::lock_guard lock(wait_mu_);
    wake_pending_ = true;
  }
  wake_signal_.notify_one();
}

TimerWait UiTimer::run_pass() {
  std::vector<AppEvent> posts;
  std::vector<DelayedCall> calls;
  TimerWait wait;
  uint64_t now;
  {
    auto s = state_.lock();
    s->waiting = false;
    now = std::max(this->now(), clock_base_.sample());
    now_.store(now, std::memory_order_release);

    posts = std::move(s->immediate_events);
    s->immediate_events.clear();

    // Only one interval is added per pass. With next_tick 1,000,000, interval 14,582 and now
    // 1,030,000, the next tick is 1,014,582, already due, but it is held back while
    // tick_outstanding is set. A stopped tick sits at UINT64_MAX and is not reached.
    if (s->next_tick <= now && !s->tick_outstanding) {
      s->next_tick += s->tick_interval;
      s->tick_outstanding = true;
      posts.emplace_back(ev::AnimationTick{now});
    }

    while (!s->due_events.empty() && s->due_events.top().due <= now) {
      // Moving the event out leaves the heap valid, since its comparison reads only due and order.
      posts.push_back(std::move(*s->due_events.top().event));
      s->due_events.pop();
    }
    // Keyed timers fire strictly after their due time.
    take_keyed_due(s->update_timers, now, posts);
    take_keyed_due(s->frame_timers, now, posts);
    while (!s->delayed_calls.empty() && s->delayed_calls.begin()->first.due <= now) {
      calls.push_back(std::move(s->delayed_calls.begin()->second));
      s->delayed_calls.erase(s->delayed_calls.begin());
    }

    s->tick_active = s->next_tick != kTickStopped;
    // Counted after the due work has been taken out, so only later work shortens the wait.
    // Listeners count too, because they are served by passes.
    s->has_pending = !s->immediate_events.empty() || !s->due_events.empty() || !s->delayed_calls.empty() ||
                     !s->update_timers.empty() || !s->frame_timers.empty() || timestamp_event_.listener_count() > 0;
    uint64_t until = fast_poll_until_.load(std::memory_order_acquire);
    bool fast_polling = until != 0 && now < until;
    // clock_now opens a period under this same lock, so clearing an expired deadline here cannot
    // erase one just opened.
    if (!fast_polling) fast_poll_until_.store(0, std::memory_order_release);
    wait = choose_wait(s->tick_active, fast_polling, s->poll_fast, s->poll_medium, s->has_pending);
    // Set before the lock is released, so an insert made while this pass is still posting already
    // sends a wake. After a plain sleep is chosen no wake is sent, and new work waits out the
    // sleep, at most 12 ms.
    s->waiting = wait.on_signal;
  }
  // Posted after the lock is released: only this thread posts timer events, so their order is kept, and the
  // sink's own locking never runs under the timer lock. Delayed calls pass the same gate: each one's work is for
  // the main thread (they post to it), so once the loop has ended they are dropped unrun, as the events are.
  {
    // The timer lock is free here, so a delayed call may schedule or cancel timers. It must not
    // call set_posting, which would lock this non-recursive mutex again on the same thread.
    std::lock_guard post(post_mu_);
    if (posting_) {
      for (auto& e : posts) post_app_event(std::move(e));
      for (auto& c : calls) c();
    }
  }
  timestamp_event_.emit(now);
  return wait;
}

namespace {

class PosixSched final : public SchedOps {
 public:
  int get(int* policy, int* priority) override {
    sched_param p{};
    int rc = pthread_getschedparam(pthread_self(), policy, &p);
    *priority = p.sched_priority;
    return rc;
  }
  int priority_min(int policy) override { return sched_get_priority_min(policy); }
  int priority_max(int policy) override { return sched_get_priority_max(policy); }
  int set(int policy, int priority) override {
    sched_param p{};
    p.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &p);
  }
};

}  // namespace

std::optional<std::string> raise_timer_priority(SchedOps& ops) {
  constexpr int kPriority = 99;
  int policy = 0;
  int current = 0;
  if (int rc = ops.get(&policy, &current); rc != 0) return fmt::format("Os {{ code: {} }}", rc);
  if (policy != SCHED_OTHER && policy != SCHED_RR && policy != SCHED_FIFO) {
    return std::string("Can't parse schedule policy from posix");
  }
  int lo = ops.priority_min(policy);
  if (lo == -1) return fmt::format("Os {{ code: {} }}", errno);
  int hi = ops.priority_max(policy);
  if (hi == -1) return fmt::format("Os {{ code: {} }}", errno);
  // On Linux SCHED_OTHER has the range 0 to 0, so 99 is refused here with
  // PriorityNotInRange(0..=0); SCHED_FIFO and SCHED_RR allow 1 to 99.
  if (kPriority < lo || kPriority > hi) return fmt::format("PriorityNotInRange({}..={})", lo, hi);
  if (int rc = ops.set(policy, kPriority); rc != 0) return fmt::format("Os {{ code: {} }}", rc);
  return std::nullopt;
}

void UiTimer::thread_main() {
  PosixSched sched;
  if (auto failure = raise_timer_priority(sched)) {
    // A refused priority is only logged; the passes run at the priority the thread already has.
    KLOG_ERROR("kgui::timer", "Failed to set ui timestamp thread priority: {}", *failure);
  }
  for (;;) wait(run_pass());
}

void UiTimer::wait(TimerWait w) {
  auto d = std::chrono::milliseconds(w.ms);
  if (!w.on_signal) {
    std::this_thread::sleep_for(d);
    return;
  }
  std::unique_lock lock(wait_mu_);
  // The predicate is tested before blocking, so a wake left over from the pass or from a plain
  // sleep ends this wait at once.
  wake_signal_.wait_for(lock, d, [&] { return wake_pending_; });
  // Several wakes collapse into one flag and shorten one wait; the next pass picks up all their
  // work together.
  wake_pending_ = false;
}

// For 60,000 mHz the period is 16,666 µs; times 7 is 116,662, and shifting by 3 gives 14,582, the
// initial interval. The rate must not be zero, as it is the divisor.
uint64_t tick_interval_for_refresh(uint32_t refresh_mhz) { return (1'000'000'000ULL / refresh_mhz) * 7 >> 3; }

std::optional<TimedEvent> UiTimer::insert_update_timer(State& s, uint64_t kind, uint64_t id, TimedEvent entry) {
  auto [it, inserted] = s.update_timers.try_emplace(UpdateTimerKey{kind, id}, std::move(entry));
  if (inserted) return std::nullopt;
  // try_emplace left `entry` untouched when the key was present.
  std::optional<TimedEvent> old(std::move(it->second));
  it->second = std::move(entry);
  return old;
}

std::optional<TimedEvent> UiTimer::insert_frame_timer(State& s, FrameTimerKey key, TimedEvent entry) {
  auto [it, inserted] = s.frame_timers.try_emplace(std::move(key), std::move(entry));
  if (inserted) return std::nullopt;
  // A failed try_emplace has not moved from the entry, so it goes back whole and the pending timer
  // keeps its due time.
  return std::optional<TimedEvent>(std::move(entry));
}

void UiTimer::schedule_update_event(uint64_t kind, uint64_t id, AppEvent event) {
  // Declared before the guard, so that a replaced event is destroyed after the timer lock is
  // released.
  std::optional<TimedEvent> replaced;
  auto g = lock();
  // Replacing also restarts the delay: requests at 0 and 20,000 µs give one event, posted by the
  // first pass later than 50,000.
  replaced = insert_update_timer(*g, kind, id, TimedEvent{g.now() + kKeyedDeferredDelayUs, std::move(event)});
  g.unlock_and_wake();
}

DelayedCallKey UiTimer::schedule_callback(uint64_t due, DelayedCall call) {
  DelayedCall replaced;
  auto g = lock();
  auto& calls = g->delayed_calls;
  DelayedCallKey key{due, 0};
  auto it = calls.lower_bound(DelayedCallKey{due, UINT64_MAX});
  // The entry before the bound holds the greatest sequence for this due time: after {500, 0} and
  // {500, 1} the new key is {500, 2}. Numbering restarts at 0 once none are left, so a handle is
  // unique only while its call is pending.
  if (it != calls.begin() && std::prev(it)->first.due == due) key.seq = std::prev(it)->first.seq + 1;
  // The key is new unless the greatest sequence was UINT64_MAX; then the old call is replaced.
  auto& slot = calls[key];
  replaced = std::exchange(slot, std::move(call));
  g.unlock_and_wake();
  return key;
}

std::optional<DelayedCall> UiTimer::cancel_call(DelayedCallKey key) {
  auto g = lock();
  // A call due exactly now can still be taken out if no pass has collected it. One with an earlier
  // due time stays in the map and runs.
  if (key.due < g.now()) return std::nullopt;
  auto node = g->delayed_calls.extract(key);
  if (node.empty()) return std::nullopt;
  return std::optional<DelayedCall>(std::move(node.mapped()));
}

void UiTimer::set_posting(bool on) {
  std::lock_guard post(post_mu_);
  posting_ = on;
}

void UiTimer::push_immediate(AppEvent event) {
  auto g = lock();
  g->immediate_events.push_back(std::move(event));
  g.unlock_and_wake();
}

void UiTimer::push_due(uint64_t due, AppEvent event) {
  auto g = lock();
  // The rising order number makes events with equal due times leave the heap in insertion order.
  g->due_events.push(DueEntry{due, g->due_order++, std::optional<AppEvent>(std::move(event))});
  g.unlock_and_wake();
}

void UiTimer::set_tick_running(bool running) {
  auto g = lock();
  if (!running) {
    g->next_tick = kTickStopped;
    return;
  }
  // A running tick keeps its phase; restarting it at now would shift the next tick.
  if (g->next_tick != kTickStopped) return;
  g->next_tick = g.now();
  g.unlock_and_wake();
}

void UiTimer::lower_tick_interval(uint64_t interval_us) {
  auto g = lock();
  // No wake is needed: the shorter interval first counts when a pass next advances next_tick.
  g->tick_interval = std::min(g->tick_interval, interval_us);
}

uint64_t ui_clock_now() { return UiTimer::global().clock_now(); }

void spawn_ui_timer_thread() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { UiTimer::global().thread_main(); }).detach(); });
}

namespace {
void arm_frame(UiTimer::Locked& g, uint64_t kind, NodeIdentity root, uint64_t delay_us) {
  // The floor turns a delay of 0 into 1000 µs, so the frame cannot fall due in the pass that
  // shares this now.
  uint64_t d = std::max<uint64_t>(delay_us, 1000);
  auto rejected = UiTimer::insert_frame_timer(*g, FrameTimerKey{kind, root, nullptr},
                                              TimedEvent{g.now() + d, ev::ImmediateFrame{root, nullptr}});
  (void)rejected;
}
}  // namespace

void UiTimer::schedule_delayed_frame(NodeIdentity root, uint64_t delay_us) {
  auto g = lock();
  arm_frame(g, 2, root, delay_us);
  g.unlock_and_wake();
}

void UiTimer::schedule_frame_timers(NodeIdentity root, uint64_t delay_us) {
  auto g = lock();
  // Checked under the same lock as the insertion, so no other frame timer can slip in between. A
  // pending kind 3 is not looked for here because arm_frame keeps it anyway.
  for (uint64_t kind : {0, 1, 2}) {
    if (g->frame_timers.contains(FrameTimerKey{kind, root, nullptr})) return;
  }
  arm_frame(g, 3, root, delay_us);
  g.unlock_and_wake();
}

void schedule_delayed_frame(NodeIdentity root, uint64_t delay_us) {
  UiTimer::global().schedule_delayed_frame(root, delay_us);
}
void schedule_frame_timers(NodeIdentity root, uint64_t delay_us) {
  UiTimer::global().schedule_frame_timers(root, delay_us);
}

}  // namespace kgui
