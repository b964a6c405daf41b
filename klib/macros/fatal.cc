/*
 * Prints the message by explicit length, since a string_view may lack a terminator, then aborts.
 */
#include "klib/macros/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace klib {

void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace klib
