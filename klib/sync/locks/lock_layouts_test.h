#pragma once

// The sizes of the lock types as one translation unit sees them. lock_layout_test.cc compares its own with
// those of a unit built with NDEBUG set the other way: code built with either setting shares these types,
// so their layout must not depend on it. Only sizeof and alignof are used, so the other unit emits none of
// the types' functions, whose checks do differ.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "klib/sync/locks/async_lock.h"
#include "klib/sync/locks/lock_rank.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/sync/marc.h"

namespace klib::testing {

using LockLayouts = std::array<size_t, 16>;

// Internal linkage: each unit keeps its own.
static LockLayouts lock_layouts_here() {
  return {sizeof(TinyLock<char>),
          sizeof(TinyLock<uint64_t>),
          alignof(TinyLock<uint64_t>),
          sizeof(TinyLock<std::string>),
          sizeof(BasicTinyLock<int, uint64_t>),
          sizeof(TinyLock<int>::Guard),
          sizeof(BasicTinyLock<int, uint64_t>::Guard),
          sizeof(AsyncLock<int>),
          sizeof(AsyncLock<std::string>),
          sizeof(AsyncLock<int>::Guard),
          sizeof(AsyncLock<int>::LockFuture),
          sizeof(MArcLock<int>),
          sizeof(RankHold),
          sizeof(LockRank),
          sizeof(HeldRanks),
          alignof(AsyncLock<int>)};
}

// The same, from the unit built with NDEBUG set the other way (lock_layout_other_ndebug_test.cc).
LockLayouts lock_layouts_other_ndebug();

}  // namespace klib::testing
