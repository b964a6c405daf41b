// Thumbnails of the home view at 440 x 440 (220 units at scale 2) on the software adapter without validation:
// the whole job (offscreen render of a 1,000-tile spiral, read-back, PNG, store in a cache on disk) per second
// with the milliseconds of its three steps,
// and its PNG step alone, ours against libpng's simplified writer on the same pixels. The PNG share of the job
// is BM_ThumbnailPng/ours over BM_Thumbnail.
//
// BM_HomeFramesWhileThumbnailsRender: what a player sees of the home view while its tiles' thumbnails render on
// the window's own device: UI frames of a 1280 x 800 window (a grid of tile boxes), one every 16 ms, each timed
// from its start until the GPU has finished it, while eight thumbnails of 1,000-tile spirals render (arg 1), or
// alone (arg 0). Reported: the longest frame, the 99th percentile and the median; the first thumbnail's time
// (until it was answered) and the mean and longest of the others (from one answer to the next).

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <thread>

#include "games/knockrow/gui/thumbnail.h"
#include "games/knockrow/render_3d/scene_pipelines.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/scenes.h"
#include "kdb/testing/temp_dir.h"
#include "kgui/testing/offscreen_window.h"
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
  return make_view_ctx(
      ViewGpuContext{.device = d, .queue = d.queue(), .scale = 2.0f, .surface_width = 880, .surface_height = 880});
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
  // Kept as the thumbnail queue keeps it while it drains.
  std::optional<RenderManager> last;
  must(klib::AppRuntime::block_on(render_thumbnail(scene, ctx, kTile, last)));  // first use compiles the shaders
  double render_ms = 0, png_ms = 0, store_ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ThumbnailPixels pixels = must(klib::AppRuntime::block_on(render_thumbnail(scene, ctx, kTile, last)));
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
  std::optional<RenderManager> none;
  const ThumbnailPixels pixels =
      must(klib::AppRuntime::block_on(render_thumbnail(bench_scene(), bench_ctx(), kTile, none)));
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

// One home-view-like frame: tile boxes in rows under the header, timed until the GPU has finished it.
double home_frame_ms(kgui::testing::OffscreenWindow& window) {
  const auto t0 = Clock::now();
  window.render([](kgui::UiContextData& ctx) {
    ctx.push_rect({0, 0, 1280, 56}, kgui::Color{40, 44, 52, 255});
    for (int i = 0; i < 15; ++i) {
      const float x = 24 + float(i % 5) * 248, y = 80 + float(i / 5) * 248;
      ctx.push_rect({x, y, x + 220, y + 220}, kgui::Color{uint8_t(60 + 10 * i), 120, 180, 255});
    }
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  window.queue.on_submitted_work_done([done] { done->store(true); });
  while (!done->load()) {
    (void)window.device.poll(kgpu::PollMode::Poll);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ms_between(t0, Clock::now());
}

void BM_HomeFramesWhileThumbnailsRender(benchmark::State& state) {
  constexpr int kThumbnails = 8;
  const bool thumbnails = state.range(0) != 0;
  kgui::testing::OffscreenWindow window(1280, 800);
  const ViewCtx ctx = make_view_ctx(ViewGpuContext{
      .device = window.device, .queue = window.queue, .scale = 2.0f, .surface_width = 1280, .surface_height = 800});
  kdb::testing::TempDir dir;
  ThumbnailCacheCell cell([&dir]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system());
  ThumbnailQueue queue(cell);
  // First use compiles the shaders, on both sides.
  home_frame_ms(window);
  {
    std::optional<RenderManager> none;
    must(klib::AppRuntime::block_on(render_thumbnail(bench_scene(), ctx, kTile, none)));
  }

  // When each thumbnail was answered, in order (on_done runs on a worker of the runtime).
  struct Answers {
    std::mutex mu;
    std::vector<Clock::time_point> at;
    size_t count() {
      std::lock_guard lock(mu);
      return at.size();
    }
  };
  std::vector<double> frames, first_thumbnail, thumbnail;
  for (auto _ : state) {
    auto answers = std::make_shared<Answers>();
    const auto start = Clock::now();
    if (thumbnails) {
      for (int i = 0; i < kThumbnails; ++i) {
        SceneLayout scene = bench_scene();
        scene.id = {uint64_t(state.iterations()) * kThumbnails + uint64_t(i) + 1, 7};  // each one renders
        queue.queue(ThumbnailRequest{std::move(scene), ctx, kTile, [answers](GameResult<ThumbnailRecord> r) {
                                       if (!r) std::fprintf(stderr, "thumbnail failed: %s\n", r.error().text().c_str());
                                       std::lock_guard lock(answers->mu);
                                       answers->at.push_back(Clock::now());
                                     }});
      }
    }
    auto next = start;
    for (int shown = 0; thumbnails ? answers->count() < kThumbnails : shown < 60; ++shown) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(16);
      frames.push_back(home_frame_ms(window));
    }
    state.SetIterationTime(ms_between(start, Clock::now()) / 1000.0);
    // The first thumbnail of a drain makes new targets (and programs); the rest draw into its textures.
    const std::vector<Clock::time_point>& at = answers->at;
    for (size_t i = 0; i < at.size(); ++i) {
      (i == 0 ? first_thumbnail : thumbnail).push_back(ms_between(i == 0 ? start : at[i - 1], at[i]));
    }
  }
  auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); };
  std::ranges::sort(frames);
  auto at = [&](double q) { return frames[std::min(frames.size() - 1, size_t(q * double(frames.size())))]; };
  state.counters["frames"] = double(frames.size());
  state.counters["max_ms"] = frames.back();
  state.counters["p99_ms"] = at(0.99);
  state.counters["p50_ms"] = at(0.5);
  if (thumbnails) {
    state.counters["first_thumbnail_ms"] = mean(first_thumbnail);
    state.counters["thumbnail_ms"] = mean(thumbnail);
    state.counters["thumbnail_max_ms"] = std::ranges::max(thumbnail);
  }
}

BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ThumbnailPng, ours, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThumbnailPng, libpng, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeFramesWhileThumbnailsRender)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace knockrow::gui
