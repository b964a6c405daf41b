#include "klib/utils/array_utils/huge_page_alloc.h"

#include <sys/mman.h>

#include <new>

namespace klib {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr std::align_val_t kHugeAlign{kHugePage};

}  // namespace

void* huge_page_alloc(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  // Rounded up to whole huge pages: the hint covers only those, and the tail of the last one is ours anyway.
  const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* block = ::operator new(whole, kHugeAlign);
  // Only a hint: without huge pages the block stays as it is.
  (void)::madvise(block, whole, MADV_HUGEPAGE);
  return block;
}

void huge_page_free(void* block, size_t bytes) {
  if (bytes < kHugePage) {
    ::operator delete(block, bytes);
    return;
  }
  ::operator delete(block, (bytes + kHugePage - 1) & ~(kHugePage - 1), kHugeAlign);
}

}  // namespace klib
