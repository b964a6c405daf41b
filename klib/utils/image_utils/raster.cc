/*
 * Turns decoded pictures into smaller ones and into 8-bit RGBA, and guards the memory they take.
 * Downscaling first settles a target size that keeps the aspect ratio, then averages the block of
 * source pixels behind each target pixel. Sample width and channel count pass through it
 * unchanged; only to_rgba8 brings them to one form.
 */
#include "klib/utils/image_utils/raster.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace klib {
namespace {

// Needs 1 <= nw <= iw and 1 <= nh <= ih: then no block is empty and `count` below is never zero.
// The blocks meet without gap or overlap: 5 columns shrunk to 2 start at 0 and 2 and end at 5, so
// they hold 2 and 3 columns.
template <class T>
std::vector<T> downscale_samples(const std::vector<T>& src, uint32_t iw, uint32_t ih, uint32_t ch, uint32_t nw,
                                 uint32_t nh) {
  // Target column x takes the source columns [x * iw / nw, (x + 1) * iw / nw); rows likewise.
  std::vector<uint32_t> col_start(nw + 1);
  for (uint32_t x = 0; x <= nw; ++x) col_start[x] = static_cast<uint32_t>(uint64_t{x} * iw / nw);
  std::vector<T> out = pixel_buffer<T>(size_t{nw} * nh * ch);
  // One row of running totals, cleared for each target row; 64 bits leave room for large blocks of
  // 16-bit samples.
  std::vector<uint64_t> sums(size_t{nw} * ch);
  for (uint32_t y = 0; y < nh; ++y) {
    uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * ih / nh);
    uint32_t y1 = static_cast<uint32_t>(uint64_t{y + 1} * ih / nh);
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t sy = y0; sy < y1; ++sy) {
      const T* row = src.data() + size_t{sy} * iw * ch;
      for (uint32_t x = 0; x < nw; ++x) {
        uint64_t* acc = sums.data() + size_t{x} * ch;
        for (uint32_t sx = col_start[x]; sx < col_start[x + 1]; ++sx) {
          for (uint32_t c = 0; c < ch; ++c) acc[c] += row[size_t{sx} * ch + c];
        }
      }
    }
    T* dst = out.data() + size_t{y} * nw * ch;
    for (uint32_t x = 0; x < nw; ++x) {
      uint64_t count = uint64_t{col_start[x + 1] - col_start[x]} * (y1 - y0);
      for (uint32_t c = 0; c < ch; ++c) {
        // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 =
        // 3.
        dst[size_t{x} * ch + c] = static_cast<T>((sums[size_t{x} * ch + c] + count / 2) / count);
      }
    }
  }
  return out;
}

uint8_t to8(uint8_t v) { return v; }
// 65535 / 255 is 257, so both ends map exactly: 0 to 0 and 65535 to 255. Adding 128 rounds: 128
// gives 0 and 129 gives 1.
uint8_t to8(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} + 128) / 257); }

}  // namespace

void prefer_huge_pages(void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // From 4 MiB up, a buffer holds at least one whole aligned huge page wherever it starts.
  if (bytes < 2 * kHuge) return;
  // Only whole huge pages inside the buffer; the kernel ignores the hint where it has none to give.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  // The start is rounded up and the end down: 5 MiB at address 3 MiB gives the range from 4 to 8
  // MiB.
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

ImageError memory_limit_error(uint64_t limit) {
  return ImageError{fmt::format("Image too large: decoding needs more than the memory limit of {} bytes", limit)};
}

ImageResult<uint64_t> checked_output_size(uint32_t width, uint32_t height, uint32_t bytes_per_pixel, uint64_t limit) {
  uint64_t pixels = uint64_t{width} * height;  // fits: both factors are below 2^32
  // Dividing the limit avoids a product that could overflow 64 bits; bytes_per_pixel must not be
  // 0. At 4 bytes a pixel the default limit allows 134,217,728 pixels, so 16384 x 8192 just
  // passes.
  if (pixels > limit / bytes_per_pixel) return std::unexpected(memory_limit_error());
  return pixels * bytes_per_pixel;
}

ImageSize downscaled_size(ImageSize size, uint32_t max_width, uint32_t max_height) {
  // An empty side would divide by zero below and give std::clamp an upper bound under its lower
  // one.
  if (size.width == 0 || size.height == 0) return size;
  // The tighter side decides: 4000 x 3000 into 1000 x 1000 takes 0.25 and becomes 1000 x 750.
  double ratio = std::min(static_cast<double>(max_width) / size.width, static_cast<double>(max_height) / size.height);
  auto fit = [&](uint32_t len) {
    double v = std::round(len * ratio);
    // Capping at `len` stops a ratio above 1 from enlarging; the floor of 1 keeps a thin picture
    // visible, as when 1000 x 1 shrinks to 100 x 1.
    return std::clamp<uint32_t>(static_cast<uint32_t>(std::min(v, static_cast<double>(len))), 1, len);
  };
  return ImageSize{fit(size.width), fit(size.height)};
}

Raster downscale_to(const Raster& src, ImageSize size) {
  if (size.width == src.width && size.height == src.height) return src;
  Raster out{size.width, size.height, src.channels, {}};
  std::visit(
      [&](const auto& samples) {
        // The visitor's sample type selects the template, so 16-bit input stays 16-bit.
        out.samples = downscale_samples(samples, src.width, src.height, src.channels, size.width, size.height);
      },
      src.samples);
  return out;
}

Raster fast_downscale(const Raster& src, uint32_t max_width, uint32_t max_height) {
  if (src.width == 0 || src.height == 0) return src;
  return downscale_to(src, downscaled_size(ImageSize{src.width, src.height}, max_width, max_height));
}

std::vector<uint8_t> to_rgba8(const Raster& src) {
  size_t pixels = size_t{src.width} * src.height;
  std::vector<uint8_t> out = pixel_buffer<uint8_t>(pixels * 4);
  std::visit(
      [&](const auto& s) {
        const uint32_t ch = src.channels;
        for (size_t i = 0; i < pixels; ++i) {
          const auto* p = s.data() + i * ch;
          uint8_t* d = out.data() + i * 4;
          if (ch <= 2) {
            d[0] = d[1] = d[2] = to8(p[0]);
          } else {
            d[0] = to8(p[0]);
            d[1] = to8(p[1]);
            d[2] = to8(p[2]);
          }
          // With 2 or 4 channels the alpha is the last one: gray 10 with alpha 128 becomes 10, 10,
          // 10, 128.
          d[3] = (ch == 2 || ch == 4) ? to8(p[ch - 1]) : 255;
        }
      },
      src.samples);
  return out;
}

}  // namespace klib
