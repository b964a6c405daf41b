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
    if (n == 0) continue;
    // A difference at each interesting position from the end.
    for (size_t from_end : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, n - 1}) {
      if (from_end >= n) continue;
      auto c = a;
      c[n - 1 - from_end] ^= 0xFF;
      EXPECT_EQ(common_suffix_len(a, c), from_end) << n << " " << from_end;
    }
  }
}

TEST(IsValidUtf8Test, AcceptsWellFormedSequencesOnly) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool valid;
  };
  const Case cases[] = {
      {{}, true},
      {{'a', 'b'}, true},
      {{0xC3, 0xA9}, true},              // é
      {{0xE3, 0x93, 0xB0}, true},        // 㓰
      {{0xF0, 0x9F, 0x8E, 0xB2}, true},  // U+1F3B2
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},  // U+10FFFF
      {{0xFF}, false},
      {{0x80}, false},  // a lone continuation byte
      {{0xC3}, false},  // cut short
      {{0xE3, 0x93}, false},
      {{0xC0, 0xAF}, false},              // overlong
      {{0xE0, 0x80, 0xAF}, false},        // overlong
      {{0xED, 0xA0, 0x80}, false},        // a surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},  // above U+10FFFF
      {{0xE3, 0x41, 0xB0}, false},        // a bad continuation byte
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace klib
