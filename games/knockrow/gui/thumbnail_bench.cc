// Thumbnails of the home view at 440 x 440 (220 units at scale 2) on the software adapter without validation:
// the whole job (offscreen render of a 1,000-tile spiral, read-back, PNG, store in a cache on disk) per second
// with the milliseconds of its three steps,
// and its PNG step alone, ours against libpng's simplified writer on the same pixels. The PNG share of the job
// is BM_ThumbnailPng/ours over BM_Thumbnail.

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "games/knockrow/gui/thumbnail.h"
#include "games/knockrow/render_3d/scene_pipelines.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/scenes.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"
#include "klib/tools/image_tools.h"

namespace knockrow::gui {
namespace {

constexpr std::pair<float, float> kTile{220, 220};

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

SceneLayout bench_scene() {
  SceneLayout s = testing::spiral_scene(1000, 0.035f, 0.1f);
  s.modified_at = 1;
  s.camera = {{0.0f, 1.6f, 1.9f}, 0.0f, 0.7f};
  return s;
}

ViewCtx bench_ctx() {
  const kgpu::Device& d = testing::bench_device();
  return make_view_ctx(ViewGpuContext{.device = d, .queue = d.queue(), .scale = 2.0f, .surface_width = 880,
                                      .surface_height = 880});
}

template <class T>
T must(GameResult<T> r) {
  if (!r) {
    std::fprintf(stderr, "benchmark step failed: %s\n", r.error().text().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

void BM_Thumbnail(benchmark::State& state) {
  const SceneLayout scene = bench_scene();
  const ViewCtx ctx = bench_ctx();
  kdb::testing::TempDir dir;
  ThumbnailCacheCell cell([&dir]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system());
  auto cache = must(klib::AppRuntime::block_on(cell.open()));
  // Kept as the thumbnail queue keeps them while it drains.
  const auto programs = kgpu::testing::must(scene_programs(testing::bench_device()));
  must(klib::AppRuntime::block_on(render_thumbnail(scene, ctx, kTile)));  // first use compiles the shaders
  double render_ms = 0, png_ms = 0, store_ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ThumbnailPixels pixels = must(klib::AppRuntime::block_on(render_thumbnail(scene, ctx, kTile)));
    const auto t1 = Clock::now();
    ThumbnailRecord record = must(encode_thumbnail(pixels, scene.modified_at));
    const auto t2 = Clock::now();
    must(klib::AppRuntime::block_on(cache->put(kdb::ThumbnailId{scene.id, 0}, record)));
    render_ms += ms_between(t0, t1);
    png_ms += ms_between(t1, t2);
    store_ms += ms_between(t2, Clock::now());
  }
  must(klib::AppRuntime::block_on(cache->flush()));
  state.SetItemsProcessed(state.iterations());
  const auto n = double(state.iterations());
  state.counters["render_ms"] = render_ms / n;
  state.counters["png_ms"] = png_ms / n;
  state.counters["store_ms"] = store_ms / n;
}

void BM_ThumbnailPng(benchmark::State& state, bool libpng) {
  const ThumbnailPixels pixels = must(klib::AppRuntime::block_on(render_thumbnail(bench_scene(), bench_ctx(), kTile)));
  size_t bytes = 0;
  for (auto _ : state) {
    if (libpng) {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      image.width = pixels.width;
      image.height = pixels.height;
      image.format = PNG_FORMAT_RGBA;
      png_alloc_size_t size = 0;
      png_image_write_to_memory(&image, nullptr, &size, 0, pixels.rgba.data(), 0, nullptr);
      std::vector<uint8_t> out(size);
      if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.rgba.data(), 0, nullptr)) {
        state.SkipWithError(image.message);
        break;
      }
      bytes = size;
    } else {
      auto png = klib::encode_rgba_png(pixels.width, pixels.rgba);
      if (!png) {
        state.SkipWithError(png.error().text.c_str());
        break;
      }
      bytes = png->size();
    }
  }
  state.counters["png_bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ThumbnailPng, ours, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThumbnailPng, libpng, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace knockrow::gui
