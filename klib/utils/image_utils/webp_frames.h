#pragma once

#include <memory>

#include "klib/utils/image_utils/frame_decoder.h"
#include "klib/utils/image_utils/raster.h"

namespace klib {

// Reads the whole WebP file (the codec needs it in memory) and checks its canvas against the memory
// limit. A still WebP gives one frame.
ImageResult<std::unique_ptr<FrameDecoder>> open_webp_frames(ImageReader& reader);

// A still picture: RGB, or RGBA when the file has alpha; the first frame of an animation.
ImageResult<Raster> decode_webp(ImageReader& reader);

}  // namespace klib
