#pragma once

#include <cstdio>
#include <cstdlib>

namespace klib {

// Ends the process when a container finds one of its own invariants broken (an index past the end, a
// count that disagrees with the contents). Such a state is a programming error, never bad input.
[[noreturn]] inline void container_fatal(const char* message) {
  std::fprintf(stderr, "fatal: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace klib
