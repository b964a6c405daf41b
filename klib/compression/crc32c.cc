/*
 * Computes CRC-32C over a byte span, eight bytes at a time with SSE4.2 instructions where the CPU
 * has them, otherwise byte by byte through a table built at compile time. Both routines take and
 * return the raw register, so crc32c alone applies the initial value and the final inversion.
 */
#include "klib/compression/crc32c.h"

#include <array>
#include <cstring>

namespace klib {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto kTable = make_table();

uint32_t crc32c_portable(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    // memcpy because p may have any alignment; the loop after this one takes the last 0 to 7
    // bytes.
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n > 0; --n, ++p) c32 = __builtin_ia32_crc32qi(c32, *p);
  return c32;
}

const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t crc32c(std::span<const uint8_t> data) {
  uint32_t crc = 0xFFFFFFFFu;
#if defined(__x86_64__)
  if (kHaveSse42) return ~crc32c_sse42(crc, data.data(), data.size());
#endif
  return ~crc32c_portable(crc, data.data(), data.size());
}

}  // namespace klib
