/*
 * Prints a broken invariant and its source position to stderr, then aborts the process.
 */
#include "kdb/db_utils/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kdb {

void fatal_internal_error(const char* what, const char* file, int line) {
  std::fprintf(stderr, "kdb internal error at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kdb
