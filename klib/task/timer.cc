/*
 * Keeps deadlines in an ordered map and wakes the waiting tasks from one thread. The first poll of
 * a Sleep before its deadline registers an Entry that the Sleep owns, while the map holds just a
 * raw pointer to it. The thread takes due entries out, marks them fired and wakes their wakers;
 * the next poll then returns ready. Entry and map are shared under the queue's mutex, and a Sleep
 * that goes away early removes its own entry.
 */
#include "klib/task/timer.h"

#include <sys/prctl.h>

#include <vector>

#include "klib/task/runtime.h"
#include "klib/task/task.h"

namespace klib {

uint64_t TimerQueue::now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

TimerQueue::TimerQueue() {
  thread_ = detail::start_thread([this] { thread_loop(); }, "called `Result::unwrap()` on an `Err` value", false);
}

TimerQueue::~TimerQueue() { stop(); }

void TimerQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (!thread_.joinable()) return;
  // A wake can lead here on the timer thread itself, which cannot join itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

size_t TimerQueue::pending_count() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void TimerQueue::thread_loop() {
  // Wake-ups within a microsecond or so of the deadline instead of the default 50 us slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  std::vector<Waker> due;
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    uint64_t first = entries_.begin()->first;
    uint64_t now = now_us();
    if (first > now) {
      cv_.wait_until(lock, Clock::time_point(std::chrono::microseconds(first)));
      continue;
    }
    while (!entries_.empty() && entries_.begin()->first <= now) {
      Entry* e = entries_.begin()->second;
      e->fired = true;
      due.push_back(std::move(e->waker));
      entries_.erase(entries_.begin());
    }
    // Wakers run without the lock, since code they reach may register or drop a Sleep, which locks
    // mu_.
    lock.unlock();
    for (auto& w : due) std::move(w).wake();
    due.clear();
    lock.lock();
  }
}

Sleep::Sleep(Clock::time_point deadline)
    : deadline_us_(std::chrono::duration_cast<std::chrono::microseconds>(deadline.time_since_epoch()).count()) {}

Sleep::~Sleep() { deregister(); }

Clock::time_point Sleep::deadline() const { return Clock::time_point(std::chrono::microseconds(deadline_us_)); }

void Sleep::deregister() {
  if (!entry_) return;
  // Declared outside the locked block so the waker is destroyed after the mutex is released.
  Waker dropped;
  {
    std::lock_guard lock(timer_->mu_);
    // Firing already erased the map node, so pos is valid only while fired is false.
    if (!entry_->fired) timer_->entries_.erase(entry_->pos);
    dropped = std::move(entry_->waker);
  }
  entry_.reset();
}

Poll<void> Sleep::poll(const Waker& w) {
  if (TimerQueue::now_us() >= deadline_us_) {
    deregister();
    return Ready{};
  }
  if (!timer_) timer_ = &this_runtime().timer();
  bool first = false;
  {
    std::lock_guard lock(timer_->mu_);
    if (entry_ && entry_->fired) {
      // fall through to release the entry outside the lock
    } else {
      if (!entry_) {
        entry_ = std::make_unique<TimerQueue::Entry>(TimerQueue::Entry{deadline_us_, w});
        entry_->pos = timer_->entries_.emplace(deadline_us_, entry_.get());
        // Only a new earliest deadline must shorten the thread's wait: with 500 and 800 queued,
        // 300 notifies, but another 500 lands behind its equal and does not.
        first = entry_->pos == timer_->entries_.begin();
      } else if (!entry_->waker.will_wake(w)) {
        entry_->waker = w;
      }
      if (first) timer_->cv_.notify_one();
      return pending;
    }
  }
  entry_.reset();
  return Ready{};
}

Sleep sleep_until(Clock::time_point deadline) { return Sleep(deadline); }

// The deadline is fixed at this call, so time before the first poll counts.
Sleep sleep(std::chrono::microseconds duration) { return Sleep(Clock::now() + duration); }

}  // namespace klib
