#pragma once

#include "klib/utils/image_utils/raster.h"

namespace klib {

// Gray or RGB at 8 bits; CMYK files are converted to RGB.
ImageResult<Raster> decode_jpeg(ImageReader& reader);
// The width and height from the header, reading nothing past it.
ImageResult<ImageSize> probe_jpeg(ImageReader& reader);

}  // namespace klib
