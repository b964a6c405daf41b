#pragma once

// The clock the play loop paces its ticks with. The game's is the UI clock; tests pass their own.

#include <cstdint>
#include <memory>

#include "klib/task/future.h"

namespace knockrow {

class PlayClock {
 public:
  virtual ~PlayClock() = default;
  // Microseconds since the Unix epoch, never going backwards.
  virtual uint64_t now_us() = 0;
  // Completes `duration_us` microseconds later.
  virtual klib::Future<void> sleep_us(uint64_t duration_us) = 0;
};

// The system clock made monotonic (a step back of the system clock is absorbed), sleeping on the async
// runtime's timer.
std::shared_ptr<PlayClock> system_play_clock();

}  // namespace knockrow
