#include "kgui/gpu_utils/buffer_texture_tools.h"

#include <algorithm>

#include "klib/macros/fatal.h"

namespace kgui {

std::vector<uint8_t> unpad_rows(uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                                std::span<const uint8_t> padded) {
  const uint64_t row = uint64_t{width} * bytes_per_pixel;
  // The padded row itself is the stride: padded width x bytes per pixel falls short of it whenever bytes per
  // pixel does not divide it (3 bytes, width 100: 300 -> 512, but 170 x 3 = 510).
  const uint64_t stride = (row + 255) / 256 * 256;
  if (stride == row) return {padded.begin(), padded.begin() + std::min<uint64_t>(padded.size(), row * height)};
  if (stride == 0) klib::fatal("chunk size must be non-zero");
  const uint64_t rows = std::min<uint64_t>(padded.size() / stride, height);
  std::vector<uint8_t> out;
  out.reserve(rows * row);
  for (uint64_t r = 0; r < rows; ++r) {
    auto begin = padded.begin() + static_cast<ptrdiff_t>(r * stride);
    out.insert(out.end(), begin, begin + static_cast<ptrdiff_t>(row));
  }
  return out;
}

}  // namespace kgui
