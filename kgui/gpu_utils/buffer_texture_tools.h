#pragma once

// Read-back rows: a texture copied into a buffer has every row starting at a multiple of 256 bytes.
// `unpad_rows` packs such a buffer tightly, e.g. before a rendered thumbnail is encoded.
//
//   std::vector<uint8_t> rgba = kgui::unpad_rows(100, 64, 4, mapped);   // 64 rows of 400 bytes

#include <cstdint>
#include <span>
#include <vector>

namespace kgui {

// `height` rows of width x bytes-per-pixel bytes, taken from consecutive rows of the padded row length (the
// row length raised to a multiple of 256); fewer rows when the input ends first, an incomplete last row
// dropped. Callers keep bytes per pixel >= 1 and width x bytes per pixel <= 2^32 - 256.
std::vector<uint8_t> unpad_rows(uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                                std::span<const uint8_t> padded);

}  // namespace kgui
