#pragma once

#include <memory>

#include "klib/utils/image_utils/frame_decoder.h"

namespace klib {

// Reads the GIF header and prepares a canvas of its logical screen size (checked against the memory
// limit). Frames are composited onto the canvas here, disposal methods included.
ImageResult<std::unique_ptr<FrameDecoder>> open_gif_frames(std::unique_ptr<ImageReader> reader);

}  // namespace klib
