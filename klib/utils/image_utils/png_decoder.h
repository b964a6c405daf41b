#pragma once

#include "klib/utils/image_utils/raster.h"

namespace klib {

// Gray, gray + alpha, RGB or RGBA at 8 or 16 bits, as the file stores it; palettes and transparency
// chunks become RGB(A), low bit depths become 8 bits.
ImageResult<Raster> decode_png(ImageReader& reader);
// The width and height from the header, reading nothing past it.
ImageResult<ImageSize> probe_png(ImageReader& reader);

}  // namespace klib
