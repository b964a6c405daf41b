/*
 * Keeps one callback under a spin lock, with an atomic flag beside it for looks without the lock.
 */
#include "games/knockrow/game_system/frame_slot.h"

#include <utility>

namespace knockrow {

void FrameSlot::set(Callback callback) {
  Callback previous;  // dropped after the lock is released
  auto slot = callback_.lock();
  previous = std::exchange(*slot, std::move(callback));
  // Stored under the lock, so concurrent calls leave the flag matching the slot.
  installed_.store(static_cast<bool>(*slot), std::memory_order_release);
}

void FrameSlot::call() {
  auto slot = callback_.lock();
  if (*slot) (*slot)();
}

}  // namespace knockrow
