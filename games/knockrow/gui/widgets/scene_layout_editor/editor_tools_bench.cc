// The curve track tool on a 2,000-tile track: laying it from drawn points (sampling, bodies, render upload,
// record) and laying it again in place, against adding the same box bodies to Bullet driven directly (and
// removing and adding them again); and one overlay refresh of a scene with 50 tracks and 256 trigger marks.
// Renderer on lavapipe (validation on); milliseconds per lay, relay and refresh, wall time.
// Saving a scene of 10,000 tiles (8,000 free, 20 tracks of 100), 200 balls: the editor's whole save (read-back,
// rebuild, encoding, commit with sync into a database in a temporary folder), the store step alone, and SQLite
// (WAL, synchronous=FULL) replacing the same encoded row in one transaction; p50 / p99 in milliseconds, the
// flushes (fsync, fdatasync, msync) per save and the milliseconds spent inside them. As in
// a real save, each store stamps a new modification time, so the stored row changes every time.
//
//   build/games/knockrow/knockrow_bench --benchmark_filter='TrackLay|OverlayRefresh|SceneSave'

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "games/knockrow/game_system/game.h"
#include "games/knockrow/game_system/gpu_renderer.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_save.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_track_tool.h"
#include "games/knockrow/testing/raw_bullet_tiles.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/types/scene_layout_record.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/durable_counts.h"
#include "kdb/testing/temp_dir.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

constexpr float kSpacing = 0.04f;
constexpr float kTrackLength = 2000 * kSpacing;

double millis_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Drawn points every 5 cm along an outward spiral (arms 0.1 apart from radius 0.3), `length` metres long.
std::vector<glm::vec2> spiral_points(float length) {
  std::vector<glm::vec2> points;
  float theta = 0;
  for (float walked = 0; walked <= length; walked += 0.05f) {
    const float r = 0.3f + 0.1f * theta / 6.2831853f;
    points.push_back({r * std::cos(theta), r * std::sin(theta)});
    theta += 0.05f / r;
  }
  return points;
}

// An editor's world without a view: the scene's game on an offscreen renderer and the shared state.
struct EditorWorld {
  explicit EditorWorld(SceneLayout scene) {
    OpenedScene opened = open_editor_scene(EditorSource{std::nullopt, std::move(scene)});
    auto rm = RenderManager::create(knockrow::testing::test_view_context(800, 600), {0, 0, 800, 600}, opened.scene,
                                    kgpu::TextureUsage::None);
    if (!rm) return;
    renderer = std::make_shared<GpuRenderer>(std::move(*rm));
    game.emplace(opened.scene, renderer);
    shared = std::make_shared<EditorShared>(std::move(opened), kgui::UiNode::create());
  }
  SelectionContext context() const {
    return SelectionContext{game->world(), renderer->render_manager(), shared, game->shared_handles()};
  }

  std::shared_ptr<GpuRenderer> renderer;
  std::optional<Game> game;
  std::shared_ptr<EditorShared> shared;
};

void BM_TrackLayRelayEditor(benchmark::State& state) {
  EditorWorld editor(SceneLayout::create());
  if (!editor.game) {
    state.SkipWithError("no renderer");
    return;
  }
  const std::vector<glm::vec2> points = spiral_points(kTrackLength);
  double lay_ms = 0, relay_ms = 0;
  std::size_t tiles = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    LayRequest lay{.spacing = kSpacing};
    lay.plan = **plan_track(points, kSpacing, 0.0f);
    klib::AppRuntime::block_on(lay_track_tiles_task(editor.context(), std::move(lay)));
    auto t1 = std::chrono::steady_clock::now();
    LayRequest relay{.spacing = kSpacing};
    {
      const auto st = editor.shared->state.lock();
      const TrackEdit& track = st->tracks.at(0);
      for (const TrackTileEntry& t : track.tiles) relay.remove.push_back(t.key);
      relay.plan.path = track.path;
      relay.replace_id = track.id;
      tiles = track.tiles.size();
    }
    relay.plan = **plan_track(relay.plan.path, kSpacing, 0.0f);
    klib::AppRuntime::block_on(lay_track_tiles_task(editor.context(), std::move(relay)));
    auto t2 = std::chrono::steady_clock::now();
    lay_ms += millis_of(t1 - t0);
    relay_ms += millis_of(t2 - t1);

    state.PauseTiming();  // back to an empty world: undo the relay, then the lay
    for (int i = 0; i < 2; ++i) {
      const EditEntry entry = *editor.shared->state.lock()->history.step_back();
      klib::AppRuntime::block_on(apply_edit_task(editor.game->shared_handles(), editor.shared, entry, EditStep::Undo));
    }
    editor.shared->state.lock()->history = EditHistory{};
    state.ResumeTiming();
  }
  state.counters["tiles"] = double(tiles);
  state.counters["lay_ms"] = lay_ms / double(state.iterations());
  state.counters["relay_ms"] = relay_ms / double(state.iterations());
}

// The same tiles as box bodies of a plain Bullet world: all added (lay), then all removed and added again
// (relay).
void BM_TrackLayRelayRawBullet(benchmark::State& state) {
  const std::vector<DominoTile> tiles = *curve_tiles(spiral_points(kTrackLength), kSpacing, 0.0f);
  knockrow::testing::RawBulletTiles peer;
  double lay_ms = 0, relay_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const knockrow::testing::RawBulletTiles::Bodies laid = peer.add_tiles(tiles);
    auto t1 = std::chrono::steady_clock::now();
    peer.remove(laid);
    const knockrow::testing::RawBulletTiles::Bodies relaid = peer.add_tiles(tiles);
    auto t2 = std::chrono::steady_clock::now();
    lay_ms += millis_of(t1 - t0);
    relay_ms += millis_of(t2 - t1);
    state.PauseTiming();
    peer.remove(relaid);
    state.ResumeTiming();
  }
  state.counters["lay_ms"] = lay_ms / double(state.iterations());
  state.counters["relay_ms"] = relay_ms / double(state.iterations());
}

// 50 straight tracks of 40 tiles side by side, 256 marks on their tiles.
void BM_OverlayRefresh(benchmark::State& state) {
  SceneLayout scene = SceneLayout::create();
  for (int t = 0; t < 50; ++t) {
    CurveTrackData track;
    const float z = -1.0f + 0.04f * float(t);
    track.path = {{-0.8f, z}, {0.8f, z}};
    track.line = track.path;
    track.spacing = kSpacing;
    scene.curve_tracks.push_back(track);
  }
  scene.assign_track_ids();
  for (uint64_t m = 0; m < 256; ++m) {
    scene.triggers.push_back(
        TriggerMark{TriggerTarget{TriggerTarget::TrackTile{scene.curve_tracks[m % 50].id, m / 50}}, true});
  }
  EditorWorld editor(std::move(scene));
  if (!editor.game) {
    state.SkipWithError("no renderer");
    return;
  }
  double refresh_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    klib::AppRuntime::block_on(
        refresh_overlays_task(editor.renderer->render_manager(), editor.game->world(), editor.shared));
    refresh_ms += millis_of(std::chrono::steady_clock::now() - t0);
  }
  state.counters["refresh_ms"] = refresh_ms / double(state.iterations());
}

// 8,000 free tiles in a grid, 20 straight tracks of 100 tiles, 200 balls, 64 marks.
SceneLayout large_scene() {
  SceneLayout scene = SceneLayout::create();
  for (int i = 0; i < 8000; ++i) {
    scene.tiles.push_back(DominoTile{{0.05f * float(i % 100), 0.05f * float(i / 100)}, 0.0f, 0.0f});
  }
  for (int t = 0; t < 20; ++t) {
    CurveTrackData track;
    const float z = -0.2f - 0.05f * float(t);
    track.path = {{0.0f, z}, {99 * kSpacing, z}};
    track.line = track.path;
    track.spacing = kSpacing;
    scene.curve_tracks.push_back(track);
  }
  for (int b = 0; b < 200; ++b) scene.balls.push_back(DominoBall{{0.05f * float(b), -2.0f}, 0.0f, 0.025f});
  for (uint32_t m = 0; m < 64; ++m)
    scene.triggers.push_back(TriggerMark{TriggerTarget{TriggerTarget::Tile{m * 100}}, true});
  return scene;
}

// A kdb database with the app data store, in a temporary folder.
struct BenchStore {
  BenchStore() {
    auto made = klib::AppRuntime::block_on(kdb::DB::create(kdb::DBOptions{}, dir.file("prefs.kd")));
    kdb::testing::must(made);
    db = std::move(*made);
  }
  SceneStore open() const {
    return SceneStore{.open = [db = db] { return AppData::open_in(db); }};
  }
  kdb::testing::TempDir dir;
  std::shared_ptr<kdb::DB> db;
};

// Times each run of `save` and reports the median, the 99th percentile and the flushes per save with their time.
template <class Save>
void time_saves(benchmark::State& state, Save save) {
  std::vector<double> ms;
  const kdb::testing::DurableCounts before = kdb::testing::durable_counts();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    save();
    ms.push_back(millis_of(std::chrono::steady_clock::now() - t0));
  }
  const kdb::testing::DurableCounts after = kdb::testing::durable_counts();
  state.counters["flushes_per_save"] = double(after.syncs - before.syncs) / double(state.iterations());
  state.counters["flush_ms_per_save"] = double(after.sync_ns - before.sync_ns) / 1e6 / double(state.iterations());
  std::ranges::sort(ms);
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_SceneSaveEditor(benchmark::State& state) {
  kgui::testing::FakeAppEventSink sink;  // takes the "Scene is saved" toasts a window would show
  EditorWorld editor(large_scene());
  if (!editor.game) {
    state.SkipWithError("no renderer");
    return;
  }
  BenchStore store;
  time_saves(state, [&] {
    if (!klib::AppRuntime::block_on(save_scene_task(editor.context(), store.open())))
      state.SkipWithError("save failed");
  });
}

// A save stamps the scene with the time of the save: a millisecond count, the same width every time.
void stamp_save(SceneLayout& scene) {
  static uint64_t now = 1'766'000'000'000;
  scene.modified_at = scene.accessed_at = ++now;
}

void BM_SceneSaveStoreKdb(benchmark::State& state) {
  SceneLayout scene = large_scene();
  BenchStore store;
  auto data = klib::AppRuntime::block_on(AppData::open_in(store.db));
  if (!data) {
    state.SkipWithError("no store");
    return;
  }
  std::optional<uint64_t> row;
  time_saves(state, [&] {
    stamp_save(scene);
    auto stored = klib::AppRuntime::block_on(data->store_scene(row, scene));
    if (!stored) state.SkipWithError("store failed");
    row = stored.value_or(0);
  });
}

void BM_SceneSaveStoreSqlite(benchmark::State& state) {
  SceneLayout scene = large_scene();
  kdb::testing::TempDir dir;
  kdb::testing::SqliteFile db(dir.file("prefs.sqlite"));
  db.wal(kdb::testing::SqliteSync::kFull);
  db.exec("CREATE TABLE scenes (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
  sqlite3_stmt* put = db.prepare("INSERT OR REPLACE INTO scenes (id, data) VALUES (?, ?)");
  state.counters["row_bytes"] = double(serialize_scene_layout(scene).size());
  time_saves(state, [&] {
    stamp_save(scene);
    const std::vector<uint8_t> bytes = serialize_scene_layout(scene);
    db.begin();
    db.step(put, int64_t{1}, std::span<const uint8_t>(bytes));
    db.commit();
  });
}

BENCHMARK(BM_SceneSaveEditor)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_SceneSaveStoreKdb)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SceneSaveStoreSqlite)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_TrackLayRelayEditor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackLayRelayRawBullet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayRefresh)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace knockrow::gui
