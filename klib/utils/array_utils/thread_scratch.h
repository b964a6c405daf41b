#pragma once

#include <cstdint>

#include "klib/utils/array_utils/hybrid_vec.h"

namespace klib {

// Each thread's own list of u64 (one inline place), for the toolkit's per-thread bookkeeping. Created
// empty on a thread's first use and destroyed when the thread ends; never shared between threads.
HybridVec<uint64_t, 1>& thread_scratch();

// Puts an empty inline list in place, freeing the heap vector of the list it replaces.
void clear_thread_scratch();

}  // namespace klib
