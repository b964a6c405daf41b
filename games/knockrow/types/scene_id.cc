/*
 * Builds scene ids from the system clock and the kernel's random source, retrying until every
 * random byte has arrived, so an id is never left partly filled.
 */
#include "games/knockrow/types/scene_id.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace knockrow {

uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

klib::IdV1 new_scene_id() {
  klib::IdV1 id;
  id.time = unix_millis_now();
  uint8_t bytes[sizeof id.rand];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    // A short read leaves `got` below the size and the next call fills the rest; EINTR matches
    // neither branch and simply retries.
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "fatal: system random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
  }
  std::memcpy(&id.rand, bytes, sizeof bytes);
  return id;
}

}  // namespace knockrow
