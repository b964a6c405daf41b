// One keystroke of the home view's search over 2,000 scenes: the scene search with the pinyin table (matching
// the display names, prepared by the keystroke before, then ordering the hits); the same followed by the grid's
// rebuild (a tile per hit, each
// looking its thumbnail up in an empty cache, cut into rows of 4); against fzf's filter mode over the same
// names read from a file (its time includes starting the process). And the list's whole refresh short of
// building tiles (taking the list's fields, the search, the hits handed to the grid) over scenes with no
// items and over scenes of a size players save, where what the refresh copies of each scene shows.

#include <benchmark/benchmark.h>

#include <random>

#include "games/knockrow/gui/widgets/scene_list/scene_grid.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_tasks.h"
#include "games/knockrow/gui/widgets/scene_list/scene_search.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"
#include "lookup_common/testing/fzf_peer.h"
#include "lookup_common/testing/scene_names.h"

namespace knockrow::gui {
namespace {

constexpr size_t kScenes = 2000;
const char* const kQueries[] = {"domino", "spiral", "tower 3", "chain run", "big fall", "beijing", "bj", "长城"};
constexpr int64_t kLatinQueries = 5;

const std::vector<std::string>& names() {
  static const std::vector<std::string> n = lookup_common::testing::make_scene_names(kScenes, 42, false);
  return n;
}

// A saved scene's items: `tiles` standing tiles, two drawn tracks of 150 points each with a few moved and
// removed tiles, four balls and six trigger marks.
void fill_items(SceneLayout& scene, size_t tiles) {
  for (size_t i = 0; i < tiles; ++i)
    scene.tiles.push_back(DominoTile{{0.05f * float(i % 40), 0.05f * float(i / 40)}, 0.1f, 0});
  for (int t = 0; t < 2; ++t) {
    CurveTrackData track;
    track.id = uint32_t(t + 1);
    for (int p = 0; p < 150; ++p) {
      track.path.emplace_back(0.01f * float(p), 0.5f + float(t));
      track.line.emplace_back(0.01f * float(p), 0.5f + float(t));
    }
    track.manual = {CurveManualTile{3, {}}, CurveManualTile{9, {}}};
    track.removed = {4, 5};
    scene.curve_tracks.push_back(std::move(track));
  }
  scene.balls.assign(4, DominoBall{});
  scene.triggers.assign(6, TriggerMark{TriggerTarget{TriggerTarget::Tile{0}}});
}

std::vector<SceneListEntry> scenes(size_t tiles = 0) {
  std::mt19937_64 rng(7);
  std::vector<SceneListEntry> out;
  for (size_t i = 0; i < names().size(); ++i) {
    SceneListEntry e;
    e.row_id = i + 1;
    e.scene.name = names()[i];
    e.scene.accessed_at = rng() % 1'000'000;
    if (tiles) fill_items(e.scene, tiles);
    out.push_back(std::move(e));
  }
  return out;
}

void BM_SceneSearch(benchmark::State& state) {
  const char* query = kQueries[state.range(0)];
  const SceneSearchRequest request{
      scenes(), nullptr, nullptr, query, 4, SceneSortMode::Recent, std::make_shared<SceneNameIndex>()};
  size_t hits = klib::AppRuntime::block_on(search_scenes(request, true))->size();
  for (auto _ : state) hits = klib::AppRuntime::block_on(search_scenes(request, true))->size();
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

void BM_SceneSearchAndGrid(benchmark::State& state) {
  const char* query = kQueries[state.range(0)];
  kdb::testing::TempDir dir;
  ThumbnailCacheCell cell([&dir]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system());
  auto grid = std::make_unique<kgui::UpdaterWidget<kgui::FlexColumn>>(std::in_place,
                                                                      kgui::FlexColumn::Props{{}, children_list({})});
  const GridBuilder build = scene_grid_builder(grid->new_ref(), std::make_shared<const SceneListHooks>());
  auto list = SceneListState::create(build, nullptr, SceneStore{nullptr, &cell});
  const SceneSearchRequest request{scenes(), nullptr, list, query, 4, SceneSortMode::Recent, list->search_index};
  size_t hits = klib::AppRuntime::block_on(search_scenes(request, true))->size();
  for (auto _ : state) {
    klib::AppRuntime::block_on([&]() -> klib::Future<void> {
      GridContent content;
      content.hits = *co_await search_scenes(request, true);
      hits = content.hits.size();
      content.state = list;
      content.columns = request.columns;
      // The rows are built; the step that would queue them is dropped with them.
      std::move_only_function<void()> queue_rows = co_await build(std::move(content));
    }());
  }
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

// The grid side of the refresh benchmark: no tiles, but the hits kept until the next refresh's replace them, as
// the grid keeps its tiles (and their scenes) until new rows replace them.
klib::Future<std::move_only_function<void()>> keep_hits(std::shared_ptr<std::vector<SceneHit>> shown,
                                                        GridContent content) {
  std::vector<SceneHit> replaced = std::exchange(*shown, std::move(content.hits));
  co_return [] {};
}

// range(0): the query (-1: no search text, every scene listed); range(1): tiles per scene.
void BM_SceneListRefresh(benchmark::State& state) {
  const std::string query = state.range(0) < 0 ? "" : kQueries[state.range(0)];
  AppSettingsCell settings{""};  // no file: nothing is read or written
  settings.set_pinyin_search(PinyinSearchMode::Enabled);
  auto shown = std::make_shared<std::vector<SceneHit>>();
  GridBuilder grid = [shown](GridContent content) { return keep_hits(shown, std::move(content)); };
  auto list = SceneListState::create(std::move(grid), nullptr, SceneStore{.settings = &settings});
  {
    auto f = list->fields.lock();
    f->scenes = scenes(size_t(state.range(1)));
    f->search_text = query;
  }
  klib::AppRuntime::block_on(scene_list_refresh_task(list));  // prepares the names
  for (auto _ : state) klib::AppRuntime::block_on(scene_list_refresh_task(list));
  state.SetLabel((query.empty() ? std::string("(none)") : query) + ", hits " + std::to_string(shown->size()));
}

void BM_SceneSearchFzf(benchmark::State& state) {
  static const std::string input =
      lookup_common::testing::write_names_file(names(), "/tmp/knockrow_bench_scene_names_2000.txt");
  const char* query = kQueries[state.range(0)];
  size_t hits = 0;
  for (auto _ : state) hits = lookup_common::testing::run_fzf(query, input);
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

BENCHMARK(BM_SceneSearch)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneSearchAndGrid)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneListRefresh)->ArgsProduct({{-1, 1, 5}, {0, 400}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneSearchFzf)->DenseRange(0, kLatinQueries - 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace knockrow::gui
