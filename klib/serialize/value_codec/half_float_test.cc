#include "klib/serialize/value_codec/half_float.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace klib {
namespace {

bool is_nan_half(uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }

TEST(HalfFloatTest, EveryHalfValueRoundTripsThroughF32) {
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    auto half = static_cast<uint16_t>(h);
    float f = f16_bits_to_f32(half);
    if (is_nan_half(half)) {
      EXPECT_TRUE(std::isnan(f)) << h;
      EXPECT_TRUE(is_nan_half(f32_to_f16_bits(f))) << h;
      continue;
    }
#ifdef __FLT16_MAX__
    // The compiler's own binary16 type as an independent reference.
    EXPECT_EQ(std::bit_cast<uint32_t>(f), std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<_Float16>(half))))
        << h;
#endif
    ASSERT_EQ(f32_to_f16_bits(f), half) << h;
  }
}

TEST(HalfFloatTest, ValuesBetweenHalvesRoundToNearestTiesToEven) {
  // For every pair of neighbouring finite halves of the same sign: the midpoint goes to the even one, and
  // anything just off the midpoint goes to the nearer one. Midpoints are exact in binary32.
  for (uint32_t sign : {0u, 0x8000u}) {
    for (uint32_t h = 0; h < 0x7BFF; ++h) {
      auto lo = static_cast<uint16_t>(sign | h), hi = static_cast<uint16_t>(sign | (h + 1));
      float a = f16_bits_to_f32(lo), b = f16_bits_to_f32(hi);
      float mid = (a + b) / 2;
      ASSERT_EQ(f32_to_f16_bits(mid), (h & 1) ? hi : lo) << h;
      ASSERT_EQ(f32_to_f16_bits(std::nextafter(mid, b)), hi) << h;
      ASSERT_EQ(f32_to_f16_bits(std::nextafter(mid, a)), lo) << h;
#ifdef __FLT16_MAX__
      ASSERT_EQ(f32_to_f16_bits(mid), std::bit_cast<uint16_t>(static_cast<_Float16>(mid))) << h;
#endif
    }
  }
}

TEST(HalfFloatTest, RangeEnds) {
  struct Case {
    float in;
    uint16_t out;
  };
  const Case cases[] = {
      {65504.0f, 0x7BFF},    // largest finite
      {65519.996f, 0x7BFF},  // just below the midpoint to infinity
      {65520.0f, 0x7C00},    // the midpoint rounds to even: infinity
      {1e10f, 0x7C00},       // too large
      {-1e10f, 0xFC00},      //
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {0x1p-24f, 0x0001},  // smallest subnormal
      {0x1p-25f, 0x0000},  // half of it: ties to even, zero
      {std::nextafter(0x1p-25f, 1.0f), 0x0001},
      {-0x1p-26f, 0x8000},     // too small: signed zero
      {1e-40f, 0x0000},        // binary32 subnormal
      {0x1.ffcp-15f, 0x0400},  // halfway above the largest subnormal: up into the normals
      {-0.0f, 0x8000},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_to_f16_bits(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace klib
