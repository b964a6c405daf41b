/*
 * Checks unpad_rows on buffers whose bytes show where they came from. Each case states the stride
 * and the row count as literals, so the expected rows are cut out without repeating the arithmetic
 * under test.
 */
#include "kgui/gpu_utils/buffer_texture_tools.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

// A read-back buffer whose byte i is i mod 251, so that every byte's source position shows.
std::vector<uint8_t> numbered(size_t n) {
  std::vector<uint8_t> v(n);
  // With 256 as the modulus every row of a 256-byte stride would start with the same value and a
  // mixed-up row would pass; with 251, row r starts at 5r.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

TEST(UnpadRows, KeepsTheFirstRowBytesOfEachPaddedRow) {
  struct Case {
    const char* what;
    uint32_t width, height, bpp;
    size_t input;
    size_t stride;
    size_t rows;
  };
  const Case cases[] = {
      {"64 px x 4 bytes: no padding, copied whole", 64, 3, 4, 3 * 256, 256, 3},
      {"100 px x 4 bytes: 512-byte rows", 100, 3, 4, 3 * 512, 512, 3},
      {"a short tail is dropped", 100, 3, 4, 2 * 512 + 400, 512, 2},
      {"100 px x 3 bytes: the stride is the padded row, 512", 100, 2, 3, 2 * 512, 512, 2},
      {"at most height rows", 100, 2, 4, 5 * 512, 512, 2},
      {"1 px x 1 byte", 1, 4, 1, 4 * 256, 256, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = numbered(c.input);
    std::vector<uint8_t> out = unpad_rows(c.width, c.height, c.bpp, in);
    // Bytes kept per row: 100 x 3 = 300 of each 512.
    const size_t row = size_t{c.width} * c.bpp;
    std::vector<uint8_t> expected;
    for (size_t r = 0; r < c.rows; ++r)
      expected.insert(expected.end(), in.begin() + r * c.stride, in.begin() + r * c.stride + row);
    EXPECT_EQ(out, expected) << c.what;
  }
}

}  // namespace
}  // namespace kgui
