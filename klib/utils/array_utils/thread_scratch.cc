/*
 * Backs both functions with one thread_local object; a clear assigns into it, so references stay
 * bound.
 */
#include "klib/utils/array_utils/thread_scratch.h"

namespace klib {
namespace {
thread_local HybridVec<uint64_t, 1> scratch;
}  // namespace

HybridVec<uint64_t, 1>& thread_scratch() { return scratch; }

void clear_thread_scratch() { scratch = HybridVec<uint64_t, 1>(); }

}  // namespace klib
