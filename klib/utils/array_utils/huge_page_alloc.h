#pragma once

#include <cstddef>

namespace klib {

// Memory for tables of megabytes that are probed at random (a hash index of the write cache): a block of
// at least one huge page (2 MiB) is a mapping of its own, aligned to a huge page, and the kernel is asked to
// back it with huge pages, so that a probe costs a cache miss but no TLB miss of its own. Smaller blocks are
// plain allocations. Where the kernel has no huge page to give, the block is an ordinary one.
void* huge_page_alloc(size_t bytes);
// Frees a block of `huge_page_alloc`, with the byte count it was made with.
void huge_page_free(void* block, size_t bytes);

template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) { return static_cast<T*>(huge_page_alloc(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { huge_page_free(p, n * sizeof(T)); }
  bool operator==(const HugePageAllocator&) const = default;
};

}  // namespace klib
