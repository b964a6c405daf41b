#pragma once

namespace kdb {

// Stops the process: a broken invariant that only a programming error can reach.
[[noreturn]] void fatal_internal_error(const char* what, const char* file, int line);

}  // namespace kdb

#define KDB_CHECK(cond, what)                                       \
  do {                                                              \
    if (!(cond)) ::kdb::fatal_internal_error((what), __FILE__, __LINE__); \
  } while (0)
