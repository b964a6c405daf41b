#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "kdb/db_maintain.h"
#include "kdb/testing/test_db.h"
#include "klib/utils/notifier/cycle_notifier.h"

namespace kdb::testing {

// A clock that moves only when the test says so; sleepers wake when it passes their deadline.
class ManualClock final : public DBClock {
 public:
  int64_t now_ms() override { return now_.load(); }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_.load()));
  }
  klib::Future<void> sleep_ms(uint64_t ms) override {
    auto listener = moved_.listen();
    int64_t deadline = now_.load() + int64_t(ms);
    ++sleeps_;
    // A sleep dropped before its deadline (the loser of a select) stops counting too.
    struct Asleep {
      std::atomic<int>& n;
      explicit Asleep(std::atomic<int>& n) : n(n) { ++n; }
      ~Asleep() { --n; }
    } asleep(sleepers_);
    for (int64_t now = now_.load(); now < deadline; now = now_.load()) {
      looked_at_ = now;
      co_await klib::CycleNotifier::wait_next(*listener);
    }
  }

  void advance(int64_t ms) {
    now_ += ms;
    moved_.notify();
  }
  int sleepers() const { return sleepers_.load(); }
  // Sleeps begun so far.
  int sleeps() const { return sleeps_.load(); }
  // Whether a sleeper has seen the clock's present time and slept on: after an advance short of a deadline,
  // the moment at which the task would have acted had the deadline come.
  bool slept_through_now() const { return looked_at_.load() == now_.load(); }

 private:
  std::atomic<int64_t> now_{1'000'000};
  std::atomic<int> sleepers_{0};
  std::atomic<int> sleeps_{0};
  std::atomic<int64_t> looked_at_{INT64_MIN};
  klib::CycleNotifier moved_;
};

// Waits (in real time, up to kWaitDeadline) for background work to reach a state.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace kdb::testing
