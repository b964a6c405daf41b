#include "klib/utils/array_utils/huge_page_alloc.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace klib {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t whole_huge_pages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

// A large block is mapped on its own rather than taken from the heap: the heap would hand the range, with
// the huge-page hint still on it, to unrelated allocations once the block is freed (and it cannot align
// to 2 MiB without waste of its own).
void* huge_page_alloc(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  const size_t whole = whole_huge_pages(bytes);
  // One huge page more than needed, so that an aligned run of `whole` bytes lies inside; the rest is unmapped.
  const size_t mapped = whole + kHugePage;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t block = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (block != start) (void)::munmap(raw, block - start);
  (void)::munmap(reinterpret_cast<void*>(block + whole), start + mapped - (block + whole));
  // Only a hint: without huge pages the block stays as it is.
  (void)::madvise(reinterpret_cast<void*>(block), whole, MADV_HUGEPAGE);
  // The rounding's tail is not the caller's: under AddressSanitizer a use of it is reported.
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(block + bytes), whole - bytes);
  return reinterpret_cast<void*>(block);
}

void huge_page_free(void* block, size_t bytes) {
  if (bytes < kHugePage) {
    ::operator delete(block, bytes);
    return;
  }
  const size_t whole = whole_huge_pages(bytes);
  // The range may be mapped again for anything: its shadow must not keep the tail's poison.
  ASAN_UNPOISON_MEMORY_REGION(block, whole);
  (void)::munmap(block, whole);
}

}  // namespace klib
