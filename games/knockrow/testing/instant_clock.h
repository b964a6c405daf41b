#pragma once

// A play clock whose sleeps pass at once: a play loop on it runs its ticks as fast as it can.

#include <atomic>
#include <cstdint>

#include "games/knockrow/game_system/play_clock.h"

namespace knockrow::testing {

class InstantClock final : public PlayClock {
 public:
  uint64_t now_us() override { return now_.load(); }
  klib::Future<void> sleep_us(uint64_t duration_us) override {
    now_ += duration_us;
    co_return;
  }

 private:
  std::atomic<uint64_t> now_{1'000'000};
};

}  // namespace knockrow::testing
