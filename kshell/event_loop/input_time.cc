/*
 * Computes an event's age as its local-minus-server difference less the kept offset.
 */
#include "kshell/event_loop/input_time.h"

namespace kshell {

uint64_t ServerTimeMap::age_ms(uint32_t server_ms, uint64_t local_ms) {
  constexpr int64_t kStartOverMs = 10 * 60 * 1000;
  const int64_t difference = static_cast<int64_t>(local_ms) - static_cast<int64_t>(server_ms);
  if (!offset_ms_ || difference < *offset_ms_ || difference - *offset_ms_ > kStartOverMs) offset_ms_ = difference;
  // Never negative: a smaller difference has just become the offset, giving 0.
  return static_cast<uint64_t>(difference - *offset_ms_);
}

}  // namespace kshell
