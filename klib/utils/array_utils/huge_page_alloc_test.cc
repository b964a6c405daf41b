#include "klib/utils/array_utils/huge_page_alloc.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace klib {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Whether the page holding `at` is mapped.
bool mapped(const uint8_t* at) {
  const auto page = reinterpret_cast<uintptr_t>(at) & ~uintptr_t(::sysconf(_SC_PAGESIZE) - 1);
  unsigned char resident;
  if (::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

// Every byte asked for is usable (AddressSanitizer sees a block cut short or freed as the wrong kind, and a
// use of a large block's rounding past the bytes asked for), and a block of a huge page or more starts on a
// huge-page boundary, without which the kernel cannot back it. Freeing a large block unmaps all of it: a
// free of the byte count alone would leave the rounding's pages mapped for good.
TEST(HugePageAlloc, BlocksAroundTheHugePageSize) {
  for (size_t bytes : {size_t{1}, size_t{4096}, kHugePage - 1, kHugePage, kHugePage + 1, 5 * kHugePage / 2}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<uint8_t*>(huge_page_alloc(bytes));
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    if (bytes < kHugePage) {
      huge_page_free(block, bytes);
      continue;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePage, 0u);
    const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__asan_address_is_poisoned(block + bytes), bytes != whole);
#endif
    huge_page_free(block, bytes);
    EXPECT_FALSE(mapped(block));
    EXPECT_FALSE(mapped(block + whole - 1));
  }
}

// Freeing one large block leaves the blocks mapped around it whole: an unmap past its end, or of the run cut
// off for alignment, would take a neighbour's pages.
TEST(HugePageAlloc, FreeingABlockLeavesItsNeighbours) {
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(static_cast<uint8_t*>(huge_page_alloc(kHugePage + 4096)));
    std::memset(blocks.back(), i + 1, kHugePage + 4096);
  }
  huge_page_free(blocks[1], kHugePage + 4096);
  huge_page_free(blocks[2], kHugePage + 4096);
  for (int i : {0, 3}) {
    for (size_t at = 0; at < kHugePage + 4096; at += 4096) ASSERT_EQ(blocks[i][at], i + 1) << at;
    huge_page_free(blocks[i], kHugePage + 4096);
  }
}

// A vector on the allocator grows from small blocks into huge ones and back, keeping its elements.
TEST(HugePageAlloc, VectorGrowsAcrossTheThreshold) {
  std::vector<uint64_t, HugePageAllocator<uint64_t>> v;
  const size_t n = 3 * kHugePage / sizeof(uint64_t);
  for (uint64_t i = 0; i < n; ++i) v.push_back(i);
  for (uint64_t i = 0; i < n; i += 4099) ASSERT_EQ(v[i], i);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v[9], 9u);
}

}  // namespace
}  // namespace klib
