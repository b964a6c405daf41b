#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "klib/utils/image_utils/types.h"

namespace klib {

// One step of an animation: the whole canvas after the frame was drawn.
struct AnimationFrame {
  std::vector<uint8_t> rgba;  // canvas width * height * 4 bytes, rows top to bottom
  // How long the frame stays, in milliseconds, as numerator / denominator (never 0).
  uint32_t delay_numer_ms = 0;
  uint32_t delay_denom_ms = 1;
};

// The frames of one animation, decoded one at a time.
class FrameDecoder {
 public:
  FrameDecoder(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  virtual ~FrameDecoder() = default;

  // The canvas size given in the file header.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // The next frame, nothing at the end of the sequence, or the decoding error.
  virtual ImageResult<std::optional<AnimationFrame>> next() = 0;

 private:
  uint32_t width_;
  uint32_t height_;
};

}  // namespace klib
