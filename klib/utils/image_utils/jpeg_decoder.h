#pragma once

#include <optional>

#include "klib/utils/image_utils/raster.h"

namespace klib {

// 8-bit RGBA, opaque, whatever the file's colour space (gray, YCbCr, RGB, CMYK). With `at_least`, the codec decodes at
// 1/2, 1/4 or 1/8 of the size (its scaled inverse transform costs a fraction of a whole decode) when the result stays
// at least `at_least` on both axes; the smallest such scale is taken.
ImageResult<Raster> decode_jpeg(ImageReader& reader, std::optional<ImageSize> at_least = std::nullopt);
// The width and height from the header, reading nothing past it.
ImageResult<ImageSize> probe_jpeg(ImageReader& reader);

}  // namespace klib
