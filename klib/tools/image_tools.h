#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "klib/utils/image_utils/types.h"

namespace klib {

// A complete PNG file (8-bit RGBA, no interlace, no ancillary chunks) from tightly packed rows of
// straight-alpha RGBA pixels, top row first. The height is what the buffer holds: it must be a whole
// number of rows, at least one.
ImageResult<std::vector<uint8_t>> encode_rgba_png(uint32_t width, std::span<const uint8_t> pixels);

}  // namespace klib
