// The render manager's cost per frame on the software adapter without validation: the CPU time to
// record a frame (two shadow passes and the main pass) and the time until the GPU has finished it, for
// scenes of 0, 1,000 and 10,000 standing tiles in a square, at 1280x800 and at thumbnail size (440x440,
// 220 units at scale 2).
//
// BM_FirstFrameInPieces: a thumbnail's frame of 1,000 tiles in pieces, each submitted and waited for, drawn by a
// new render manager with targets of its own (arg 0) or with the finished one's (arg 1): the GPU time of the
// first piece, which also carries the zero fill of new targets, and of the longest (means over the frames).
// A window's frame that shares the queue waits for one piece at most.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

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

void BM_FirstFrameInPieces(benchmark::State& state) {
  const bool reuse = state.range(0) != 0;
  const kgpu::Device& d = device();
  const ViewGpuContext ctx{.device = d, .queue = d.queue(), .scale = 2.0f, .surface_width = 880, .surface_height = 880};
  const SceneLayout scene = tile_square(1000);
  auto create = [&](std::optional<RenderManager> previous) {
    return must(RenderManager::create(ctx, {0, 0, 220, 220}, scene, kgpu::TextureUsage::CopySrc, std::move(previous)));
  };
  std::optional<RenderManager> last = create(std::nullopt);  // holds the programs, built and used once
  submit_and_wait(*last);
  double first = 0, longest = 0;
  for (auto _ : state) {
    const RenderManager rm = create(reuse ? std::exchange(last, std::nullopt) : std::nullopt);
    double frame_longest = 0;
    for (uint32_t piece = 0; piece < rm.frame_pieces(); ++piece) {
      kgpu::CommandEncoder encoder = must(d.create_command_encoder());
      rm.render_piece(encoder, piece);
      const auto start = std::chrono::steady_clock::now();
      must(d.queue().submit(must(encoder.finish())));
      must(d.poll(kgpu::PollMode::Wait));
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (piece == 0) first += ms;
      frame_longest = std::max(frame_longest, ms);
    }
    longest += frame_longest;
    last = rm;
  }
  state.counters["first_piece_ms"] = first / double(state.iterations());
  state.counters["longest_piece_ms"] = longest / double(state.iterations());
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

BENCHMARK(BM_FirstFrameInPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace knockrow
