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

}  // namespace klib
