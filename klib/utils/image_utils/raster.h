#pragma once

// Decoded pixels in the colour type a codec produced, before they become 8-bit RGBA.

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "klib/utils/image_utils/types.h"

namespace klib {

// The most memory one decoded picture may take, its decoder's own buffers included.
inline constexpr uint64_t kImageMemoryLimit = 512ull << 20;

ImageError memory_limit_error(uint64_t limit = kImageMemoryLimit);

// width * height * bytes_per_pixel, or the memory-limit error when that exceeds `limit`. Checked before
// any pixel buffer is allocated.
ImageResult<uint64_t> checked_output_size(uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                                          uint64_t limit = kImageMemoryLimit);

struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA; interleaved, rows top to bottom.
  uint32_t channels = 4;
  // 8-bit or 16-bit samples.
  std::variant<std::vector<uint8_t>, std::vector<uint16_t>> samples;

  uint32_t bytes_per_pixel() const {
    return channels * (std::holds_alternative<std::vector<uint16_t>>(samples) ? 2 : 1);
  }
};

// The hint behind pixel_buffer, for `bytes` bytes at `data` not touched yet; nothing for small buffers.
void prefer_huge_pages(void* data, size_t bytes);

// A zeroed buffer of `count` samples for decoded pixels. A large one asks the kernel for huge pages before it
// is first touched: faulting in a 4000 x 3000 picture 4 KiB at a time costs more than decoding it.
template <class T>
std::vector<T> pixel_buffer(size_t count) {
  std::vector<T> v;
  v.reserve(count);
  prefer_huge_pages(v.data(), count * sizeof(T));
  v.resize(count);
  return v;
}

// Shrinks to fit within max_width x max_height, keeping the aspect ratio: every source pixel is
// averaged into exactly one target pixel. Never enlarges.
Raster fast_downscale(const Raster& src, uint32_t max_width, uint32_t max_height);
// The size fast_downscale gives a picture of `size` (each side at least 1 and at most the picture's).
ImageSize downscaled_size(ImageSize size, uint32_t max_width, uint32_t max_height);
// fast_downscale to exactly `size`, each side at most the source's (a copy at the source's size).
Raster downscale_to(const Raster& src, ImageSize size);

// 8-bit RGBA of any colour type: gray fills R, G and B; a missing alpha is opaque; 16-bit samples
// are rounded to the nearest 8-bit value.
std::vector<uint8_t> to_rgba8(const Raster& src);

}  // namespace klib
