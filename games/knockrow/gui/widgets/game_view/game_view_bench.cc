// The play view playing a spiral of 5,000 tiles in an 800 x 600 offscreen window (lavapipe, the test device
// with its validation layer): one play tick (the world's step, the moved bodies' poses queued and uploaded) and
// one frame of the view (the 3-D scene encoded and drawn, the button row encoded, the frame submitted and read
// back) per iteration, from the moment the innermost tile is toppled. Reported: frames per second of that cycle,
// the milliseconds of each part and the physics share. The world's step against Bullet driven directly on the
// same spiral is knockrow_bench --benchmark_filter='Spiral.*/tiles:5000/max_steps:1800'.
//
//   build/games/knockrow/knockrow_bench --benchmark_filter=PlayView

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "games/knockrow/gui/widgets/game_view/game_view.h"
#include "games/knockrow/testing/scenes.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace game_view_bench {

using BenchClock = std::chrono::steady_clock;

// Every tick is late: the loop never waits for real time.
class UnpacedClock final : public PlayClock {
 public:
  uint64_t now_us() override { return now_ += 1'000'000; }
  klib::Future<void> sleep_us(uint64_t) override { co_return; }

 private:
  uint64_t now_ = 0;
};

double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

void BM_PlayViewSpiral(benchmark::State& state) {
  constexpr uint32_t kWidth = 800, kHeight = 600;
  const kgui::Rect rect{0, 0, float(kWidth), float(kHeight)};
  SceneLayout scene = testing::spiral_scene(static_cast<size_t>(state.range(0)), 0.035f, 0.1f);
  scene.camera = {{0.0f, 2.4f, 2.8f}, 0.0f, 0.7f};
  scene.triggers = {TriggerMark{TriggerTarget{TriggerTarget::Tile{0}}, true, 0, std::nullopt, std::nullopt}};

  kgui::testing::OffscreenWindow window(kWidth, kHeight);
  GameViewOptions options;
  options.game.open_audio = [](AudioPlayback&) -> std::expected<void, std::string> { return std::unexpected("none"); };
  auto made = std::make_unique<GameView>(std::move(scene), std::move(options));
  GameView& view = *made;
  window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{rect, kgui::UiWidgetBox(std::move(made))}));
  auto frame = [&] {
    window.tree.status_pass();
    kgui::UiWidget& placed = window.tree.root().kids.items.back().held();
    window.render([&](kgui::UiContextData& ctx) { kgui::testing::run_passes(placed, rect, ctx); });
    window.read_back();
  };
  frame();  // builds the game; first use compiles the pipelines
  const Game& game = view.state().game->game;
  // The play loop's ticks, run here one per frame instead of on the game's own paced loop.
  auto [stop, listener] = StopSignal::create();
  PlayLoop loop{listener, std::make_shared<TimeSpeedCell>(1.0f), game.sound(), game.shared_handles(),
                std::make_shared<UnpacedClock>(), {}, {}};
  {
    auto system = klib::AppRuntime::block_on(game.world()->lock());
    system->world().topple_tile(BodyKey::tile(0), true);
  }

  double tick_ms = 0, frame_ms = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = BenchClock::now();
    klib::AppRuntime::block_on(physics_tick(loop));
    const double tick = ms_since(t0);
    const auto t1 = BenchClock::now();
    frame();
    const double drawn = ms_since(t1);
    tick_ms += tick;
    frame_ms += drawn;
    ++frames;
    state.SetIterationTime((tick + drawn) / 1000.0);
  }
  state.counters["fps"] = 1000.0 * double(frames) / (tick_ms + frame_ms);
  state.counters["tick_ms"] = tick_ms / double(frames);
  state.counters["frame_ms"] = frame_ms / double(frames);
  state.counters["physics_share"] = tick_ms / (tick_ms + frame_ms);
}

BENCHMARK(BM_PlayViewSpiral)->Arg(5000)->ArgName("tiles")->Iterations(600)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace game_view_bench
}  // namespace knockrow::gui
