#pragma once

// UiTimer: the process-wide UI clock and timer service.
//
//   uint64_t t = kgui::ui_clock_now();                                     // frozen time of the last pass
//   kgui::UiTimer::global().schedule_update_event(1, window_id, kgui::ev::WindowGeometry{window_id});
//   auto h = kgui::UiTimer::global().schedule_callback(t + 500'000, [] { ... });   // runs on the timer thread
//   kgui::UiTimer::global().cancel_call(h);
//
// One record behind a TinyLock (the "timer lock") and one thread (`spawn_ui_timer_thread`). Each pass of the
// thread samples the clock into `now`, then posts (through `post_app_event`) the queued events, the due heap
// entries, the due keyed timers and the animation tick, runs the due delayed calls on itself outside the lock,
// emits `now` on `timestamp_event`, and sleeps or waits for a time chosen by `choose_wait`.
//
// Lock order: the timer lock before the clock base's lock; no window lock is ever taken under the timer lock,
// and the timer lock is never held across a blocking call (the wake signal is sent after it is released).
//
// Wake protocol: an inserter changes the record under the lock, reads `waiting`, releases the lock and then
// calls `wake()` when it was set. A wake is remembered under the wait mutex until the thread's next wait, so one
// sent between the thread's decision to wait and the start of its wait is not lost.
//
// Tests make their own timer over a source they set by hand and drive it with `run_pass` (no thread).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "kgui/app_event/app_event.h"
#include "kgui/timer/ui_clock.h"
#include "klib/event/task_event.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

inline constexpr uint64_t kTickStopped = UINT64_MAX;
inline constexpr uint64_t kInitialTickInterval = 14'582;
inline constexpr uint64_t kFastPollPeriodUs = 50'000;
inline constexpr uint64_t kKeyedDeferredDelayUs = 30'000;

// An event with its due time on the UI clock (µs).
struct TimedEvent {
  uint64_t due = 0;
  AppEvent event;
};

// Keys of the keyed one-shot maps.
struct UpdateTimerKey {
  uint64_t kind = 0;  // 0 status pass, 1 geometry update, 2 window activity
  uint64_t id = 0;
  friend bool operator==(const UpdateTimerKey&, const UpdateTimerKey&) = default;
};
struct FrameTimerKey {
  uint64_t kind = 0;  // 0 redraw, 1 render refresh, 2 delayed frame, 3 frame retry
  uint64_t id = 0;
  std::shared_ptr<void> ptr;  // compared and hashed by address
  friend bool operator==(const FrameTimerKey& a, const FrameTimerKey& b) {
    return a.kind == b.kind && a.id == b.id && a.ptr.get() == b.ptr.get();
  }
};
struct UpdateTimerKeyHash {
  size_t operator()(const UpdateTimerKey& k) const;
};
struct FrameTimerKeyHash {
  size_t operator()(const FrameTimerKey& k) const;
};

// The handle of a delayed call: ordered by due time, then by sequence.
struct DelayedCallKey {
  uint64_t due = 0;
  uint64_t seq = 0;
  friend auto operator<=>(const DelayedCallKey&, const DelayedCallKey&) = default;
};

using DelayedCall = std::move_only_function<void()>;

// How the thread waits after a pass.
struct TimerWait {
  uint32_t ms = 0;
  bool on_signal = false;  // a timed wait that a wake cuts short, else a plain sleep
  friend bool operator==(const TimerWait&, const TimerWait&) = default;
};

// The wait table: first matching row wins.
TimerWait choose_wait(bool tick_active, bool fast_polling, bool poll_fast, bool poll_medium, bool has_pending);

class UiTimer {
 public:
  struct DueEntry {
    uint64_t due;
    uint64_t order;  // insertion order, only to make the heap's comparison total
    // Mutable so that the top of the heap can be moved out before it is popped.
    mutable std::optional<AppEvent> event;
    bool operator>(const DueEntry& o) const { return due != o.due ? due > o.due : order > o.order; }
  };

  // The record, guarded by the timer lock. `now` and `fast_poll_until` live outside it as atomics (written
  // under the lock, read without it).
  struct State {
    std::vector<AppEvent> immediate_events;
    std::priority_queue<DueEntry, std::vector<DueEntry>, std::greater<>> due_events;
    uint64_t due_order = 0;
    bool tick_active = false;
    bool has_pending = false;
    // Set by the window-activity refresh (kgui/app/frame_timing.cc): fast while one of our windows has the
    // focus, medium while one is visible.
    bool poll_fast = false;
    bool poll_medium = false;
    bool waiting = false;
    std::unordered_map<UpdateTimerKey, TimedEvent, UpdateTimerKeyHash> update_timers;
    std::unordered_map<FrameTimerKey, TimedEvent, FrameTimerKeyHash> frame_timers;
    uint64_t next_tick = kTickStopped;
    uint64_t tick_interval = kInitialTickInterval;
    std::map<DelayedCallKey, DelayedCall> delayed_calls;
    uint64_t last_redraw_at = 0;
    uint64_t last_status_pass_at = 0;
    bool tick_outstanding = false;
  };

  // A locked view of the record. Inserters that may need to wake the thread end with `unlock_and_wake`.
  class Locked {
   public:
    State* operator->() const { return &*guard_; }
    State& operator*() const { return *guard_; }
    // The frozen `now` (may be read under the lock too).
    uint64_t now() const { return timer_->now(); }
    void set_now(uint64_t now) { timer_->now_.store(now, std::memory_order_release); }
    // Releases the lock; wakes the thread when it was about to wait on its signal.
    void unlock_and_wake();

   private:
    friend class UiTimer;
    Locked(UiTimer* timer, klib::TinyLock<State>::Guard guard) : timer_(timer), guard_(std::move(guard)) {}
    UiTimer* timer_;
    klib::TinyLock<State>::Guard guard_;
  };

  explicit UiTimer(std::shared_ptr<UiClockSource> source);
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;

  // The process-wide timer, created on first use over the system clock source.
  static UiTimer& global();
  // For tests of code that reads the process-wide clock: the clock restarts from `source`'s time (it may go
  // back once, here only) and a fast-poll period in progress ends.
  void replace_clock_source(std::shared_ptr<UiClockSource> source);

  Locked lock() { return Locked(this, state_.lock()); }

  // The frozen UI time of the last pass, without the lock.
  uint64_t now() const { return now_.load(std::memory_order_acquire); }
  // The UI clock for readers: see `ui_clock_now`.
  uint64_t clock_now();
  // Signals the thread's wait.
  void wake();

  // One pass of the thread (steps 1 to 11: sample, post, delayed calls, timestamp); returns the wait to make.
  TimerWait run_pass();
  // The thread's wait after a pass: a sleep, or a timed wait that `wake` cuts short (a wake sent since the
  // last wait ended counts).
  void wait(TimerWait w);
  // The thread's body: priority, then passes and waits, forever.
  [[noreturn]] void thread_main();

  // Inserts or replaces a keyed update timer (called under the lock); returns the replaced entry.
  static std::optional<TimedEvent> insert_update_timer(State& s, uint64_t kind, uint64_t id, TimedEvent entry);
  // Inserts a frame timer unless the key is present (called under the lock); returns the rejected entry.
  static std::optional<TimedEvent> insert_frame_timer(State& s, FrameTimerKey key, TimedEvent entry);

  // Keyed one-shot event due `now` + 30,000 µs, replacing one with the same key.
  void schedule_update_event(uint64_t kind, uint64_t id, AppEvent event);
  // A call run on the timer thread at `due`; calls with equal due times run in insertion order.
  DelayedCallKey schedule_callback(uint64_t due, DelayedCall call);
  // Takes a delayed call out unless its due time already lies before the current clock; the caller drops it.
  std::optional<DelayedCall> cancel_call(DelayedCallKey key);
  // Posts `event` on the next pass.
  void push_immediate(AppEvent event);
  // Posts `event` once `now` reaches `due`.
  void push_due(uint64_t due, AppEvent event);
  // Starts (at `now`) or stops the animation tick.
  void set_tick_running(bool running);
  // Lowers the tick interval to `interval_us` when that is shorter; it never grows back.
  void lower_tick_interval(uint64_t interval_us);
  // Frame timers of a window (root identity): see the free functions below.
  void schedule_delayed_frame(NodeIdentity root, uint64_t delay_us);
  void schedule_frame_timers(NodeIdentity root, uint64_t delay_us);

  // Whether passes post their events and run their delayed calls (they do from the start). The event loop turns
  // it off before it closes: a timer falling due during the shutdown (a window's last frame timers, the activity
  // refresh of a window just made) is then dropped here instead of being posted to the closed loop, which would
  // report it as an error. A pass posts and calls wholly before that, or not at all.
  void set_posting(bool on);

  // Each pass emits `now` here.
  klib::TaskEvent<uint64_t>& timestamp_event() { return timestamp_event_; }

 private:
  UiClockBase clock_base_;
  klib::TinyLock<State> state_;
  std::atomic<uint64_t> now_{0};
  std::atomic<uint64_t> fast_poll_until_{0};
  klib::TaskEvent<uint64_t> timestamp_event_;

  // Held while a pass posts and by `set_posting` (taken before the sink's own lock, never with the state lock).
  std::mutex post_mu_;
  bool posting_ = true;  // guarded by post_mu_

  // The wait signal: `wake_pending` under `wait_mu_` carries a wake to the next wait.
  std::mutex wait_mu_;
  std::condition_variable wake_signal_;
  bool wake_pending_ = false;
};

// The tick interval for a display refreshing at `refresh_mhz` (> 0): 7/8 of its period, in µs.
uint64_t tick_interval_for_refresh(uint32_t refresh_mhz);

// The UI clock (µs since the Unix epoch, never decreasing) of the process-wide timer.
uint64_t ui_clock_now();

// Starts the process-wide timer's thread, once per process.
void spawn_ui_timer_thread();

// Frame timers of a window (root identity) on the process-wide timer. Both post `ImmediateFrame` when due.
// Kind 2, max(delay, 1000) µs ahead; a pending kind-2 entry is kept.
void schedule_delayed_frame(NodeIdentity root, uint64_t delay_us);
// Kind 3, max(delay, 1000) µs ahead, unless a redraw, render refresh or delayed frame is pending for the window.
void schedule_frame_timers(NodeIdentity root, uint64_t delay_us);

// The scheduling policy request of the timer thread, apart from the thread for tests: asks for priority 99
// under the calling thread's policy and returns the failure text, or nothing on success.
struct SchedOps {
  virtual ~SchedOps() = default;
  virtual int get(int* policy, int* priority) = 0;  // 0 or an errno value
  virtual int priority_min(int policy) = 0;         // -1 on failure (errno set)
  virtual int priority_max(int policy) = 0;
  virtual int set(int policy, int priority) = 0;  // 0 or an errno value
};
std::optional<std::string> raise_timer_priority(SchedOps& ops);

}  // namespace kgui
