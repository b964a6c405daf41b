/*
 * Times three operations on one fixed scene: encoding it, decoding its record and expanding its
 * tiles. The scene is built from constants before each timed loop, so setup stays out of the
 * measurement and runs work on equal input. The decoding benchmark gets its record from
 * serialize_scene_layout, so a change to the encoding changes its input too.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "games/knockrow/types/scene_layout_record.h"

namespace knockrow {
namespace {

// A scene of 10,000 explicit tiles laid out as a spiral of dominoes (headings and positions that take
// binary32), every tenth tile raised, plus a few balls, a drawn track and trigger marks.
SceneLayout ten_thousand_tile_scene() {
  SceneLayout scene;
  scene.id = {1'700'000'000'000, 0x1234'5678'9ABC'DEF0};
  scene.name = "benchmark spiral";
  scene.tiles.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    const float angle = 0.02f * static_cast<float>(i);
    // Over the loop the radius grows from 0.2 to about 4.2 while the angle reaches about 200
    // radians, nearly 32 turns. No heading is zero, so 1,000 raised tiles are stored with three
    // entries and 9,000 with two.
    const float radius = 0.2f + 0.0004f * static_cast<float>(i);
    scene.tiles.push_back(
        {{radius * std::cos(angle), radius * std::sin(angle)}, angle + 1.5707964f, i % 10 == 0 ? 0.05f : 0.0f});
  }
  for (int i = 0; i < 20; ++i) scene.balls.push_back({{0.1f * static_cast<float>(i), -1.0f}, 0.0f, 0.025f});
  CurveTrackData track{.id = 1, .spacing = 0.04f};
  for (int i = 0; i < 200; ++i) {
    const glm::vec2 p{0.05f * static_cast<float>(i), std::sin(0.1f * static_cast<float>(i))};
    track.path.push_back(p);
    track.line.push_back(p);
  }
  track.removed = {3, 4, 5};
  scene.curve_tracks.push_back(track);
  scene.next_id = 1;
  for (uint32_t i = 0; i < 50; ++i) {
    // The marks point at tiles 0, 100 and so on up to 4900, all within the tile list, each in its
    // own group.
    scene.triggers.push_back({{TriggerTarget::Tile{i * 100}}, i % 2 == 0, i, std::nullopt, std::nullopt});
  }
  return scene;
}

void BM_SerializeScene(benchmark::State& state) {
  const SceneLayout scene = ten_thousand_tile_scene();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> record = serialize_scene_layout(scene);
    bytes = record.size();
    // Keeps the optimizer from discarding the record, which nothing else reads.
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerializeScene)->Unit(benchmark::kMicrosecond);

void BM_DeserializeScene(benchmark::State& state) {
  const std::vector<uint8_t> record = serialize_scene_layout(ten_thousand_tile_scene());
  for (auto _ : state) {
    auto scene = deserialize_scene_layout(record);
    if (!scene) state.SkipWithError(scene.error().message().c_str());
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_DeserializeScene)->Unit(benchmark::kMicrosecond);

// The scene's full tile list, which playing and thumbnails rebuild every time.
void BM_ExpandedTiles(benchmark::State& state) {
  const SceneLayout scene = ten_thousand_tile_scene();
  // Each pass covers the 10,000 explicit tiles and lays out the single 200-point track afresh.
  for (auto _ : state) {
    auto tiles = scene.expanded_tiles();
    if (!tiles) state.SkipWithError(tiles.error().message().c_str());
    benchmark::DoNotOptimize(tiles);
  }
}
BENCHMARK(BM_ExpandedTiles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace knockrow
