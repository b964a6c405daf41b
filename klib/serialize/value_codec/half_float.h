#pragma once

#include <cstdint>

namespace klib {

// IEEE 754 binary16 conversions. To binary16: round to nearest, ties to even; values too large become
// infinity, values too small a subnormal or a signed zero; NaN stays NaN.
uint16_t f32_to_f16_bits(float value);
float f16_bits_to_f32(uint16_t bits);

}  // namespace klib
