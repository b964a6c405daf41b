// The render manager's cost per frame on the software adapter without validation: the CPU time to
// record a frame (two shadow passes and the main pass) and the time until the GPU has finished it, for
// scenes of 0, 1,000 and 10,000 standing tiles in a square, at 1280x800 and at thumbnail size (440x440,
// 220 units at scale 2).

#include <benchmark/benchmark.h>

#include <cmath>

#include "games/knockrow/render_3d/render_manager.h"
#include "games/knockrow/testing/render_fixture.h"

namespace knockrow {
namespace {

using kgpu::testing::must;

const kgpu::Device& device() { return testing::bench_device(); }

// Tiles 4 cm apart in a square around the origin, seen from the front and above.
SceneLayout tile_square(int64_t count) {
  SceneLayout s;
  const auto side = int64_t(std::ceil(std::sqrt(double(count))));
  for (int64_t i = 0; i < count; ++i) {
    s.tiles.push_back({{0.04f * float(i % side - side / 2), 0.04f * float(i / side - side / 2)}, 0.3f, 0.0f});
  }
  const float extent = 0.04f * float(side);
  s.camera = {{0.0f, 0.2f + 0.6f * extent, 0.3f + 0.9f * extent}, 0.0f, 0.6f};
  return s;
}

RenderManager make(int64_t tiles, uint32_t width, uint32_t height) {
  const kgpu::Device& d = device();
  const ViewGpuContext ctx{.device = d, .queue = d.queue(), .surface_width = width, .surface_height = height};
  return must(
      RenderManager::create(ctx, {0, 0, float(width), float(height)}, tile_square(tiles), kgpu::TextureUsage::CopySrc));
}

void submit_and_wait(const RenderManager& rm) {
  kgpu::CommandEncoder encoder = must(device().create_command_encoder());
  rm.render(encoder);
  must(device().queue().submit(must(encoder.finish())));
  must(device().poll(kgpu::PollMode::Wait));
}

void BM_EncodeFrame(benchmark::State& state, uint32_t width, uint32_t height) {
  const RenderManager rm = make(state.range(0), width, height);
  submit_and_wait(rm);  // first use compiles the shaders
  for (auto _ : state) {
    kgpu::CommandEncoder encoder = must(device().create_command_encoder());
    rm.render(encoder);
    benchmark::DoNotOptimize(must(encoder.finish()));
  }
}

void BM_FrameTime(benchmark::State& state, uint32_t width, uint32_t height) {
  const RenderManager rm = make(state.range(0), width, height);
  submit_and_wait(rm);
  for (auto _ : state) submit_and_wait(rm);
}

BENCHMARK_CAPTURE(BM_EncodeFrame, window, 1280, 800)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameTime, window, 1280, 800)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodeFrame, thumbnail, 440, 440)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameTime, thumbnail, 440, 440)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace knockrow
