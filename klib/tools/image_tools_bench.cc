// encode_rgba_png against libpng's own in-memory writer on thumbnail-like pictures.

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>

#include "klib/tools/image_tools.h"

namespace klib {
namespace {

// Smooth shading with a little noise, like a rendered scene.
std::vector<uint8_t> scene_like(uint32_t size) {
  std::vector<uint8_t> out(size_t{size} * size * 4);
  uint32_t noise = 1;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      // The unsigned product wraps modulo 2^32, and the fixed seed gives both benchmarks the same
      // picture. Only the top bits are used below, because the low bits of such a generator repeat
      // after short periods.
      noise = noise * 1103515245 + 12345;
      uint8_t* p = out.data() + (size_t{y} * size + x) * 4;
      double fx = double(x) / size, fy = double(y) / size;
      // The noise adds 0 to 7 to red and 0 to 3 to green. Red stays within 20 to 227, green within
      // 60 to 223 and blue within 90 to 150, so no cast to a byte leaves its range.
      p[0] = static_cast<uint8_t>(120 + 100 * std::sin(fx * 6) + (noise >> 29));
      p[1] = static_cast<uint8_t>(140 + 80 * std::cos(fy * 5) + (noise >> 30));
      p[2] = static_cast<uint8_t>(90 + 60 * fx * fy);
      p[3] = 255;
    }
  }
  return out;
}

void BM_EncodeRgbaPng(benchmark::State& state) {
  uint32_t size = static_cast<uint32_t>(state.range(0));
  auto pixels = scene_like(size);
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = encode_rgba_png(size, pixels);
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  // Throughput counts raw pixel bytes, 262144 per iteration at size 256, so the two encoders
  // compare directly even when their files differ in size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
}

void BM_LibpngWriteToMemory(benchmark::State& state) {
  uint32_t size = static_cast<uint32_t>(state.range(0));
  auto pixels = scene_like(size);
  size_t bytes = 0;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size;
    image.height = size;
    image.format = PNG_FORMAT_RGBA;
    // One pass into a buffer large enough for any outcome, as encode_rgba_png makes one pass.
    std::vector<uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(image));
    // On entry len is the room in the buffer; on success libpng replaces it with the size of the
    // PNG.
    png_alloc_size_t len = out.size();
    // The zeros ask for no conversion to 8 bits and for tightly packed rows.
    if (!png_image_write_to_memory(&image, out.data(), &len, 0, pixels.data(), 0, nullptr)) {
      state.SkipWithError(image.message);
      break;
    }
    bytes = len;
    benchmark::DoNotOptimize(out);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
}

BENCHMARK(BM_EncodeRgbaPng)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibpngWriteToMemory)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace klib
