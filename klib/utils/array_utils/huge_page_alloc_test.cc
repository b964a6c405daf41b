#include "klib/utils/array_utils/huge_page_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace klib {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Every byte asked for is usable (AddressSanitizer sees a block cut short or freed as the wrong kind), and a
// block of a huge page or more starts on a huge-page boundary, without which the kernel cannot back it.
TEST(HugePageAlloc, BlocksAroundTheHugePageSize) {
  for (size_t bytes : {size_t{1}, size_t{4096}, kHugePage - 1, kHugePage, kHugePage + 1, 5 * kHugePage / 2}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<uint8_t*>(huge_page_alloc(bytes));
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    if (bytes >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePage, 0u);
    }
    huge_page_free(block, bytes);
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
