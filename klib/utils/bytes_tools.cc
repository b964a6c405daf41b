#include "klib/utils/bytes_tools.h"

#include <algorithm>
#include <cstring>

namespace klib {

size_t common_suffix_len(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  constexpr size_t kBlock = 64;
  size_t limit = std::min(a.size(), b.size());
  const uint8_t* a_end = a.data() + a.size();
  const uint8_t* b_end = b.data() + b.size();
  // Skip whole equal blocks from the end, then count bytes inside the first differing block (or the head).
  size_t matched = 0;
  while (limit - matched >= kBlock && std::memcmp(a_end - matched - kBlock, b_end - matched - kBlock, kBlock) == 0) {
    matched += kBlock;
  }
  while (matched < limit &&
         a_end[-1 - static_cast<ptrdiff_t>(matched)] == b_end[-1 - static_cast<ptrdiff_t>(matched)]) {
    ++matched;
  }
  return matched;
}

bool is_valid_utf8(std::span<const uint8_t> s) {
  static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = s[i];
    // The number of continuation bytes, from the lead byte.
    size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (n == 4 || s.size() - i <= n) return false;
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    if (cp < kMinForLength[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace klib
