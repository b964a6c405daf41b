/*
 * Flips one byte at a chosen distance from the end and expects that distance back, with lengths
 * and distances on both sides of the 64-byte block.
 */
#include "klib/utils/bytes_tools.h"

#include <vector>

#include <gtest/gtest.h>

namespace klib {
namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(CommonSuffixLenTest, CountsEqualTrailingBytesAcrossBlockBoundaries) {
  for (size_t n : {0, 1, 63, 64, 65, 128, 200}) {
    auto a = pattern(n);
    auto b = a;
    EXPECT_EQ(common_suffix_len(a, b), n) << n;
    // An empty string has no byte to flip, and n - 1 would wrap.
    if (n == 0) continue;
    // A difference at each interesting position from the end.
    for (size_t from_end : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, n - 1}) {
      if (from_end >= n) continue;
      auto c = a;
      // XOR with 0xFF changes any byte. For n = 65 and from_end = 64 it hits c[0]: one block
      // matches, then the byte loop stops at once.
      c[n - 1 - from_end] ^= 0xFF;
      EXPECT_EQ(common_suffix_len(a, c), from_end) << n << " " << from_end;
    }
  }
}

}  // namespace
}  // namespace klib
