#include "klib/serialize/value_codec/half_float.h"

#include <bit>

namespace klib {
namespace {

// Shifts `value` right by `shift` bits, rounding to nearest with ties to even.
uint32_t shift_round_even(uint32_t value, unsigned shift) {
  if (shift == 0) return value;
  if (shift > 31) return 0;
  uint32_t kept = value >> shift;
  uint32_t rest = value & ((1u << shift) - 1);
  uint32_t half = 1u << (shift - 1);
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  return kept;
}

}  // namespace

uint16_t f32_to_f16_bits(float value) {
  uint32_t x = std::bit_cast<uint32_t>(value);
  auto sign = static_cast<uint16_t>((x >> 16) & 0x8000);
  uint32_t exp = (x >> 23) & 0xFF;
  uint32_t mant = x & 0x7FFFFF;
  if (exp == 0xFF) return sign | 0x7C00 | (mant != 0 ? 0x200 | (mant >> 13) : 0);
  int e = static_cast<int>(exp) - 127 + 15;  // the binary16 exponent field
  if (e >= 31) return sign | 0x7C00;
  if (e <= 0) {
    // Subnormal result: the significand with its implicit bit, scaled to units of 2^-24. A carry into bit 10
    // gives the smallest normal number, which is the right encoding too.
    if (exp == 0) return sign;  // binary32 subnormals are far below the binary16 range
    return sign | static_cast<uint16_t>(shift_round_even(mant | 0x800000, static_cast<unsigned>(14 - e)));
  }
  // Normal result; a carry out of the significand bumps the exponent (up to infinity).
  uint32_t bits = (static_cast<uint32_t>(e) << 10) | (mant >> 13);
  uint32_t rest = mant & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (bits & 1))) ++bits;
  return sign | static_cast<uint16_t>(bits);
}

float f16_bits_to_f32(uint16_t bits) {
  uint32_t sign = static_cast<uint32_t>(bits & 0x8000) << 16;
  uint32_t exp = (bits >> 10) & 0x1F;
  uint32_t mant = bits & 0x3FF;
  if (exp == 0x1F) return std::bit_cast<float>(sign | 0x7F800000 | (mant << 13));
  if (exp == 0) {
    // Zero or subnormal: mant x 2^-24 is exact in binary32.
    float magnitude = static_cast<float>(mant) * 0x1p-24f;
    return sign ? -magnitude : magnitude;
  }
  return std::bit_cast<float>(sign | ((exp + 127 - 15) << 23) | (mant << 13));
}

}  // namespace klib
