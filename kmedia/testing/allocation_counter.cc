/*
 * Counts allocations per thread in a replaced operator new, but only while a counter lives on that
 * thread; each counter reports the growth of the shared total since its own start, so counters can
 * nest.
 */
#include "kmedia/testing/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int t_counters = 0;
thread_local std::size_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_counters > 0) ++t_allocations;
  // malloc(0) may return null, which would be taken for failure and throw.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kmedia::testing {

AllocationCounter::AllocationCounter() : start_(t_allocations) { ++t_counters; }
AllocationCounter::~AllocationCounter() { --t_counters; }
std::size_t AllocationCounter::count() const { return t_allocations - start_; }

}  // namespace kmedia::testing
