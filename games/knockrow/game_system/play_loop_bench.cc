// The play loop's tick on a spiral of tiles 35 mm apart, with the innermost tile toppled (or, toppled 0,
// the spiral at rest): the world's step, the bodies that moved found before and after it, their poses
// queued and taken by a renderer without a GPU, and the frame callback. The clock's sleeps pass at once. Reported:
// the mean and worst wall milliseconds of a tick over the first ticks from the topple, and the mean count
// of records a tick sent. The step alone is knockrow_bench --benchmark_filter=SpiralGameWorld.
//
//   build/games/knockrow/knockrow_bench --benchmark_filter=PlayTick

#include <algorithm>
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "games/knockrow/game_system/headless_renderer.h"
#include "games/knockrow/game_system/play_loop.h"
#include "games/knockrow/testing/instant_clock.h"
#include "games/knockrow/testing/scenes.h"
#include "klib/task/task.h"

namespace knockrow {
namespace {

void BM_PlayTick(benchmark::State& state) {
  const auto queue = std::make_shared<RenderQueue>();
  const auto world = std::make_shared<SharedGameSystem>(
      std::in_place, GameWorld(testing::spiral_scene(static_cast<size_t>(state.range(0)), 0.035f, 0.1f)), queue);
  const auto renderer = std::make_shared<HeadlessRenderer>();
  auto [stop, listener] = StopSignal::create();
  PlayLoop loop{std::move(listener),
                std::make_shared<TimeSpeedCell>(1.0f),
                std::make_shared<SoundEngine>(),
                GameHandles{world, queue, renderer, std::make_shared<FrameSlot>()},
                std::make_shared<testing::InstantClock>()};
  if (state.range(1) != 0) klib::AppRuntime::block_on(world->lock())->world().topple_tile(BodyKey::tile(0), true);

  double total_ms = 0, worst_ms = 0;
  int64_t ticks = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    klib::AppRuntime::block_on(physics_tick(loop));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    ++ticks;
  }
  state.counters["tick_ms"] = total_ms / double(ticks);
  state.counters["worst_ms"] = worst_ms;
  // Without the one-off tick in which Bullet moves a new world's bounds into its fixed tree.
  state.counters["tick_ms_but_worst"] = ticks > 1 ? (total_ms - worst_ms) / double(ticks - 1) : 0.0;
  state.counters["records_per_tick"] = double(renderer->state().applied.size()) / double(ticks);
}

// 2 s of play from the topple; 1 s at rest.
BENCHMARK(BM_PlayTick)
    ->ArgNames({"tiles", "toppled"})
    ->Args({1'000, 1})
    ->Args({20'000, 1})
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Iterations(120)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace knockrow
