// Undo and redo of a laid 1,000-tile track: every tile's body removed (undo) or restored (redo) under the
// world's lock, then the records uploaded to the GPU renderer (lavapipe, validation on), against the same
// removals and insertions of 1,000 box bodies on Bullet driven directly (no renderer). Milliseconds per
// undo and per redo, wall time.
//
//   build/games/knockrow/knockrow_bench --benchmark_filter=TrackUndo

#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "games/knockrow/game_system/game.h"
#include "games/knockrow/game_system/gpu_renderer.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"
#include "games/knockrow/testing/raw_bullet_tiles.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/scenes.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

constexpr std::size_t kTiles = 1000;

double ms_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_TrackUndoRedoEditor(benchmark::State& state) {
  const SceneLayout scene = knockrow::testing::spiral_scene(kTiles, 0.035f, 0.1f);
  auto render = RenderManager::create(knockrow::testing::test_view_context(800, 600), {0, 0, 800, 600}, scene,
                                      kgpu::TextureUsage::None);
  if (!render) {
    state.SkipWithError("no renderer");
    return;
  }
  Game game(scene, std::make_shared<GpuRenderer>(std::move(*render)));
  TrackEdit track;
  for (uint32_t i = 0; i < scene.tiles.size(); ++i) track.tiles.push_back({BodyKey::tile(i), i, scene.tiles[i]});
  auto shared = std::make_shared<EditorShared>(open_editor_scene(EditorSource{1, scene}), kgui::UiNode::create());
  shared->state.lock()->tracks = {track};
  const EditEntry entry{EditEntry::AddTrack{track, 0}};
  double undo_ms = 0, redo_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    klib::AppRuntime::block_on(apply_edit_task(game.shared_handles(), shared, entry, EditStep::Undo));
    auto t1 = std::chrono::steady_clock::now();
    klib::AppRuntime::block_on(apply_edit_task(game.shared_handles(), shared, entry, EditStep::Redo));
    auto t2 = std::chrono::steady_clock::now();
    undo_ms += ms_of(t1 - t0);
    redo_ms += ms_of(t2 - t1);
  }
  state.counters["undo_ms"] = undo_ms / double(state.iterations());
  state.counters["redo_ms"] = redo_ms / double(state.iterations());
}

// The same tiles as box bodies of a plain Bullet world: all removed, then all added back.
void BM_TrackUndoRedoRawBullet(benchmark::State& state) {
  const SceneLayout scene = knockrow::testing::spiral_scene(kTiles, 0.035f, 0.1f);
  knockrow::testing::RawBulletTiles peer;
  const knockrow::testing::RawBulletTiles::Bodies bodies = peer.add_tiles(scene.tiles);
  double undo_ms = 0, redo_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    peer.remove(bodies);
    auto t1 = std::chrono::steady_clock::now();
    peer.add(bodies);
    auto t2 = std::chrono::steady_clock::now();
    undo_ms += ms_of(t1 - t0);
    redo_ms += ms_of(t2 - t1);
  }
  state.counters["undo_ms"] = undo_ms / double(state.iterations());
  state.counters["redo_ms"] = redo_ms / double(state.iterations());
  peer.remove(bodies);
}

BENCHMARK(BM_TrackUndoRedoEditor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackUndoRedoRawBullet)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace knockrow::gui
