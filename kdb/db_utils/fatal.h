#pragma once

#include "klib/macros/fatal.h"

// Stops the process on a broken invariant that only a programming error can reach.
#define KDB_CHECK(cond, what)         \
  do {                                \
    if (!(cond)) ::klib::fatal(what); \
  } while (0)
