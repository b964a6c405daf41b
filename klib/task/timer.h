#pragma once

// Timers: one thread per runtime fires deadlines kept in microseconds on the monotonic clock.
//
//   co_await klib::sleep(std::chrono::milliseconds(100));
//
// A `Sleep` is a future; it registers with the timer of the runtime it is first polled on (the global
// runtime outside one) and deregisters when dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "klib/task/poll.h"

namespace klib {

using Clock = std::chrono::steady_clock;

class TimerQueue {
 public:
  TimerQueue();
  ~TimerQueue();  // stop()
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Ends the timer thread; entries left are never fired.
  void stop();
  // Registered deadlines not yet fired.
  size_t pending_count();

  static uint64_t now_us();

 private:
  friend class Sleep;
  struct Entry {
    uint64_t deadline_us;
    Waker waker;
    bool fired = false;
    std::multimap<uint64_t, Entry*>::iterator pos;  // valid while not fired
  };

  void thread_loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<uint64_t, Entry*> entries_;
  bool stop_ = false;
  std::thread thread_;
};

class [[nodiscard]] Sleep {
 public:
  explicit Sleep(Clock::time_point deadline);
  Sleep(Sleep&&) noexcept = default;
  Sleep& operator=(Sleep&&) = delete;
  ~Sleep();

  // Ready once the deadline has passed.
  Poll<void> poll(const Waker& w);
  Clock::time_point deadline() const;

 private:
  void deregister();

  uint64_t deadline_us_;
  TimerQueue* timer_ = nullptr;
  std::unique_ptr<TimerQueue::Entry> entry_;
};

Sleep sleep_until(Clock::time_point deadline);
Sleep sleep(std::chrono::microseconds duration);

}  // namespace klib
