/*
 * Gives the play loop system time that does not step back, by sharing the latest reading among all
 * callers in one atomic.
 */
#include "games/knockrow/game_system/play_clock.h"

#include <atomic>
#include <chrono>

#include "klib/task/timer.h"

namespace knockrow {
namespace {

class SystemPlayClock final : public PlayClock {
 public:
  uint64_t now_us() override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
    uint64_t last = last_.load(std::memory_order_relaxed);
    // A failed exchange reloads last, so the loop ends once now is stored or another thread has
    // stored a time at least as late.
    while (now > last && !last_.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
    // With last at 100, a reading of 90 skips the loop and returns 100.
    return std::max(now, last);
  }

  klib::Future<void> sleep_us(uint64_t duration_us) override {
    co_await klib::sleep(std::chrono::microseconds(duration_us));
  }

 private:
  std::atomic<uint64_t> last_{0};
};

}  // namespace

std::shared_ptr<PlayClock> system_play_clock() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static const auto& clock = *new std::shared_ptr<PlayClock>(std::make_shared<SystemPlayClock>());
  return clock;
}

}  // namespace knockrow
