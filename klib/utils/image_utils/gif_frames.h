#pragma once

#include <cstdint>
#include <memory>

#include "klib/utils/image_utils/frame_decoder.h"

namespace klib {

// The memory a GIF animation's canvas may take when its frames are played: the GIF decoder's default.
// A still picture decoded from a GIF keeps to the image memory limit instead.
inline constexpr uint64_t kGifFrameMemoryLimit = 50'000'000;

// Reads the GIF header and prepares a canvas of its logical screen size, refused when its RGBA bytes
// exceed `memory_limit`. Frames are composited onto the canvas here, disposal methods included.
ImageResult<std::unique_ptr<FrameDecoder>> open_gif_frames(std::unique_ptr<ImageReader> reader, uint64_t memory_limit);

}  // namespace klib
