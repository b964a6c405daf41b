#include "games/knockrow/gui/widgets/scene_list/scene_list_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "games/knockrow/testing/scene_rows.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "klib/task/task.h"
#include "klib/testing/manual_waker.h"
#include "klib/utils/notifier/data_notifier.h"
#include "lookup_common/testing/scene_names.h"

namespace knockrow::gui {
namespace {

using kdb::testing::run;

// What one rebuild queued into the grid.
struct Shown {
  std::vector<uint64_t> rows;    // the scene tiles after the new-scene tile
  std::vector<uint64_t> broken;  // the error tiles
  std::optional<std::string> load_error;
  size_t columns = 0;
};

// The grid side for tests: records what each rebuild queues. Gated, each build waits for its own gate.
struct GridRecorder {
  explicit GridRecorder(bool gated = false) : gated(gated) {}

  klib::DataNotifier<> gate(size_t n) {
    std::lock_guard lock(m);
    while (gates.size() <= n) {
      gates.emplace_back();
      if (!gated) gates.back().set_unit();
    }
    return gates[n];
  }
  std::vector<Shown> shown_now() {
    std::lock_guard lock(m);
    return shown;
  }
  // Waits (at most a generous deadline) until `n` rebuilds have ended: their rows queued or dropped.
  bool wait_done(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done >= n; });
  }

  const bool gated;
  std::mutex m;
  std::condition_variable cv;
  std::vector<klib::DataNotifier<>> gates;
  size_t started = 0;
  size_t done = 0;
  std::vector<Shown> shown;
};

klib::Future<std::move_only_function<void()>> record(std::shared_ptr<GridRecorder> rec, GridContent content) {
  Shown s;
  for (const SceneHit& h : content.hits) s.rows.push_back(h.row_id);
  for (const BrokenSceneRow& b : content.broken) s.broken.push_back(b.row_id);
  s.load_error = content.load_error;
  s.columns = content.columns;
  size_t n = 0;
  {
    std::lock_guard lock(rec->m);
    n = rec->started++;
  }
  co_await rec->gate(n).wait();
  // Counts the rebuild as ended when the queue step goes, run or dropped.
  struct EndMark {
    std::shared_ptr<GridRecorder> rec;
    EndMark(std::shared_ptr<GridRecorder> r) : rec(std::move(r)) {}
    EndMark(EndMark&& o) noexcept : rec(std::move(o.rec)) {}
    ~EndMark() {
      if (!rec) return;
      std::lock_guard lock(rec->m);
      ++rec->done;
      rec->cv.notify_all();
    }
  };
  co_return [mark = EndMark(rec), s = std::move(s)]() mutable {
    std::lock_guard lock(mark.rec->m);
    mark.rec->shown.push_back(std::move(s));
  };
}

GridBuilder recorder_grid(std::shared_ptr<GridRecorder> rec) {
  return [rec](GridContent content) { return record(rec, std::move(content)); };
}

SceneLayout scene(std::string name, uint64_t accessed) {
  SceneLayout s = SceneLayout::create();
  s.name = std::move(name);
  s.accessed_at = accessed;
  return s;
}

class SceneListTasksTest : public testing::SceneStoreTest {
 protected:
  void TearDown() override { ASSERT_TRUE(kdb::testing::aborted(*db)); }

  // The store of the fixture; every open fails while `fail` is set.
  SceneStore store() {
    return SceneStore{[db = db, fail = fail]() -> klib::Future<GameResult<AppData>> {
                        if (*fail) return failed_open();
                        return AppData::open_in(db);
                      },
                      &cell};
  }
  static klib::Future<GameResult<AppData>> failed_open() { co_return std::unexpected(GameError("disk gone")); }

  std::shared_ptr<SceneListState> loaded_list(std::shared_ptr<GridRecorder> rec) {
    auto st = SceneListState::create(recorder_grid(rec), nullptr, store());
    run(scene_list_load_task(st));
    return st;
  }
  std::vector<uint64_t> stored_rows() {
    auto rows = run(data->all_scenes());
    EXPECT_TRUE(rows);
    std::vector<uint64_t> ids;
    for (const SceneListEntry& e : rows->scenes) ids.push_back(e.row_id);
    for (const BrokenSceneRow& b : rows->broken) ids.push_back(b.row_id);
    return ids;
  }

  ThumbnailCacheCell cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system()};
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SceneListTasksTest, TheLoadShowsTheScenesAndEachBrokenRow) {
  auto rec = std::make_shared<GridRecorder>();
  auto empty = loaded_list(rec);
  ASSERT_EQ(rec->shown_now().size(), 1u);
  EXPECT_TRUE(rec->shown_now()[0].rows.empty());  // the new-scene tile alone
  EXPECT_FALSE(rec->shown_now()[0].load_error);

  const auto rows = testing::push_scenes(*data, {scene("old", 10), scene("new", 20)});
  const auto broken = testing::push_scene_rows(*data, {{0x50, 0x6F, 0x74, 0x00, 0x7F}});
  auto st = loaded_list(rec);
  ASSERT_EQ(rec->shown_now().size(), 2u);
  const Shown shown = rec->shown_now()[1];
  EXPECT_EQ(shown.rows, (std::vector<uint64_t>{rows[1], rows[0]}));
  EXPECT_EQ(shown.broken, broken);
  EXPECT_FALSE(shown.load_error);
  EXPECT_EQ(st->fields.lock()->scenes.size(), 2u);

  // While a search text is set, the rows without a name are not listed.
  ASSERT_TRUE(st->set_search_text("new"));
  ASSERT_TRUE(rec->wait_done(3));
  EXPECT_EQ(rec->shown_now().back().rows, (std::vector<uint64_t>{rows[1]}));
  EXPECT_TRUE(rec->shown_now().back().broken.empty());
}

TEST_F(SceneListTasksTest, AFailedLoadShowsItsErrorUntilTheNextRebuild) {
  testing::push_scenes(*data, {scene("kept in the store", 1)});
  *fail = true;
  auto rec = std::make_shared<GridRecorder>();
  auto st = loaded_list(rec);
  ASSERT_EQ(rec->shown_now().size(), 1u);
  EXPECT_EQ(rec->shown_now()[0].load_error, "disk gone");
  EXPECT_TRUE(rec->shown_now()[0].rows.empty());
  EXPECT_TRUE(st->fields.lock()->scenes.empty());

  // Typing rebuilds from the (empty) scenes: the failure text goes.
  ASSERT_TRUE(st->set_search_text("k"));
  ASSERT_TRUE(rec->wait_done(2));
  const Shown after = rec->shown_now().back();
  EXPECT_FALSE(after.load_error);
  EXPECT_TRUE(after.rows.empty());
}

TEST_F(SceneListTasksTest, DeletingDropsTheRowItsTileAndItsThumbnail) {
  const auto rows = testing::push_scenes(*data, {scene("a", 1), scene("b", 2)});
  const auto broken = testing::push_scene_rows(*data, {{1, 2, 3}});
  auto rec = std::make_shared<GridRecorder>();
  auto st = loaded_list(rec);
  klib::IdV1 id_a, id_b;
  {
    auto f = st->fields.lock();
    id_a = f->scenes[0].scene->id;
    id_b = f->scenes[1].scene->id;
  }
  auto image = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1});
  st->remember_thumb(id_a, 1, image);
  st->remember_thumb(id_b, 1, image);

  int failures = 0;
  auto count_failure = [&failures](GameError) { ++failures; };
  run(delete_scene_task(st, rows[0], count_failure));
  EXPECT_EQ(rec->shown_now().back().rows, (std::vector<uint64_t>{rows[1]}));
  EXPECT_EQ(stored_rows(), (std::vector<uint64_t>{rows[1], broken[0]}));
  {
    auto f = st->fields.lock();
    EXPECT_FALSE(f->thumbs.contains(id_a));
    EXPECT_TRUE(f->thumbs.contains(id_b));
  }

  // A broken row goes the same way.
  run(delete_scene_task(st, broken[0], count_failure));
  EXPECT_TRUE(rec->shown_now().back().broken.empty());
  EXPECT_EQ(stored_rows(), (std::vector<uint64_t>{rows[1]}));

  // A row that is not listed changes nothing, and the grid is still rebuilt.
  const size_t before = rec->shown_now().size();
  run(delete_scene_task(st, 999, count_failure));
  EXPECT_EQ(rec->shown_now().size(), before + 1);
  EXPECT_EQ(rec->shown_now().back().rows, (std::vector<uint64_t>{rows[1]}));
  EXPECT_EQ(failures, 0);
}

TEST_F(SceneListTasksTest, AFailedDeleteKeepsTheSceneAndReportsWhy) {
  const auto rows = testing::push_scenes(*data, {scene("a", 1)});
  auto rec = std::make_shared<GridRecorder>();
  auto st = loaded_list(rec);
  const klib::IdV1 id = st->fields.lock()->scenes[0].scene->id;
  st->remember_thumb(id, 1, std::make_shared<const std::vector<uint8_t>>());

  *fail = true;
  std::vector<std::string> errors;
  run(delete_scene_task(st, rows[0], [&errors](GameError e) { errors.push_back(e.text()); }));
  EXPECT_EQ(errors, (std::vector<std::string>{"disk gone"}));
  EXPECT_EQ(rec->shown_now().size(), 1u);  // the task has ended: no rebuild
  auto f = st->fields.lock();
  ASSERT_EQ(f->scenes.size(), 1u);
  EXPECT_TRUE(f->thumbs.contains(id));
  f.unlock();
  *fail = false;
  EXPECT_EQ(stored_rows(), rows);
}

// Rebuilds overlap: one that copied the fields before another's rows were queued is dropped; in order, both
// are queued and the later one shows last.
TEST_F(SceneListTasksTest, RowsOfAnOlderRebuildNeverReplaceNewerOnes) {
  auto rec = std::make_shared<GridRecorder>(/*gated=*/true);
  auto st = SceneListState::create(recorder_grid(rec), nullptr, store());
  auto columns = [&](size_t n) { st->fields.lock()->columns = n; };

  columns(1);
  klib::testing::Polled older(scene_list_refresh_task(st));
  older.poll();
  columns(2);
  klib::testing::Polled newer(scene_list_refresh_task(st));
  newer.poll();
  ASSERT_FALSE(older.ready());
  ASSERT_FALSE(newer.ready());
  rec->gate(1).set_unit();
  newer.poll();
  ASSERT_TRUE(newer.ready());
  rec->gate(0).set_unit();
  older.poll();
  ASSERT_TRUE(older.ready());
  ASSERT_EQ(rec->shown_now().size(), 1u);
  EXPECT_EQ(rec->shown_now()[0].columns, 2u);

  columns(3);
  klib::testing::Polled third(scene_list_refresh_task(st));
  third.poll();
  columns(4);
  klib::testing::Polled fourth(scene_list_refresh_task(st));
  fourth.poll();
  rec->gate(2).set_unit();
  third.poll();
  rec->gate(3).set_unit();
  fourth.poll();
  ASSERT_TRUE(third.ready() && fourth.ready());
  const auto shown = rec->shown_now();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].columns, 3u);
  EXPECT_EQ(shown[2].columns, 4u);
}

// The races of a start and of a deletion: the refresh that the list's first width starts copies the scenes
// before the load has read them, and a refresh may copy a scene that a deletion then removes. Either refresh
// finishing last must not put its older scenes back on the grid.
TEST_F(SceneListTasksTest, ARefreshOlderThanALoadOrADeleteNeverShowsItsScenes) {
  const auto rows = testing::push_scenes(*data, {scene("a", 1), scene("b", 2)});
  auto rec = std::make_shared<GridRecorder>(/*gated=*/true);
  auto st = SceneListState::create(recorder_grid(rec), nullptr, store());
  auto started = [&] {
    std::lock_guard lock(rec->m);
    return rec->started;
  };
  // Polls `f` (its store work runs on the runtime) until `n` rebuilds have reached the grid.
  auto poll_until_started = [&](auto& f, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started() < n && std::chrono::steady_clock::now() < deadline) {
      f.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return started() == n;
  };

  klib::testing::Polled early(scene_list_refresh_task(st));
  ASSERT_TRUE(poll_until_started(early, 1));
  klib::testing::Polled load(scene_list_load_task(st));
  ASSERT_TRUE(poll_until_started(load, 2));
  rec->gate(1).set_unit();
  load.poll();
  ASSERT_TRUE(load.ready());
  rec->gate(0).set_unit();
  early.poll();
  ASSERT_TRUE(early.ready());
  ASSERT_EQ(rec->shown_now().size(), 1u) << "the early refresh's empty list is dropped";
  EXPECT_EQ(rec->shown_now()[0].rows, (std::vector<uint64_t>{rows[1], rows[0]}));

  klib::testing::Polled before_delete(scene_list_refresh_task(st));
  ASSERT_TRUE(poll_until_started(before_delete, 3));
  rec->gate(3).set_unit();
  run(delete_scene_task(st, rows[1], nullptr));
  rec->gate(2).set_unit();
  before_delete.poll();
  ASSERT_TRUE(before_delete.ready());
  ASSERT_EQ(rec->shown_now().size(), 2u);
  EXPECT_EQ(rec->shown_now()[1].rows, (std::vector<uint64_t>{rows[0]})) << "the deleted scene stays gone";
}

TEST(SceneListColumns, TilesOf220WithGapsOf8InsideThePadding) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<float, size_t> cases[] = {{495, 1},
                                            {496, 2},
                                            {723, 2},
                                            {724, 3},
                                            {951, 3},
                                            {952, 4},
                                            {47, 1},
                                            {0, 1},
                                            {-10, 1},
                                            {nan, 1},
                                            {1e30f, std::numeric_limits<size_t>::max()}};
  for (const auto& [width, columns] : cases) EXPECT_EQ(grid_columns(width), columns) << width;
}

// Refreshes spawned on the runtime, counted as they end.
struct EndedRefreshes {
  void end() {
    std::lock_guard lock(m);
    ++ended;
    cv.notify_all();
  }
  size_t count() {
    std::lock_guard lock(m);
    return ended;
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  size_t ended = 0;
};

klib::Future<void> count_when_ended(klib::Future<void> refresh, std::shared_ptr<EndedRefreshes> ended) {
  co_await std::move(refresh);
  ended->end();
}

TEST(SceneListState, AcceptedChangesRefreshAndKeepTheSortBarInStep) {
  auto rec = std::make_shared<GridRecorder>();
  auto ended = std::make_shared<EndedRefreshes>();
  SceneStore store;
  store.spawn = [ended](klib::Future<void> refresh) {
    klib::AppRuntime::spawn(count_when_ended(std::move(refresh), ended));
  };
  std::vector<std::optional<SceneSortMode>> bar;
  auto st = SceneListState::create(
      recorder_grid(rec), [&bar](std::optional<SceneSortMode> m) { bar.push_back(m); }, store);
  using M = SceneSortMode;
  using Bar = std::vector<std::optional<SceneSortMode>>;

  EXPECT_FALSE(st->set_search_text(""));  // a field that reports its unchanged text
  EXPECT_TRUE(st->set_search_text("s"));  // the first character hides the buttons
  EXPECT_EQ(bar, (Bar{std::nullopt}));
  EXPECT_TRUE(st->set_search_text("sp"));
  EXPECT_FALSE(st->set_search_text("sp"));
  EXPECT_TRUE(st->set_sort_mode(M::Title));  // kept for later; no buttons while searching
  EXPECT_FALSE(st->set_sort_mode(M::Title));
  EXPECT_EQ(bar, (Bar{std::nullopt}));
  EXPECT_TRUE(st->set_search_text(""));  // the last deletion shows them with the stored mode
  EXPECT_EQ(bar, (Bar{std::nullopt, M::Title}));
  EXPECT_TRUE(st->set_sort_mode(M::Created));
  EXPECT_EQ(bar, (Bar{std::nullopt, M::Title, M::Created}));

  EXPECT_TRUE(st->set_list_width(700));   // 1 -> 2 columns
  EXPECT_FALSE(st->set_list_width(700));  // unchanged
  EXPECT_TRUE(st->set_list_width(701));   // same columns, another width
  EXPECT_EQ(st->fields.lock()->columns, 2u);
  // One refresh for each accepted change (refreshes overtaken by a later one build no rows).
  EXPECT_TRUE(ended->wait_for(7));
  EXPECT_EQ(ended->count(), 7u);
  EXPECT_GE(rec->shown_now().size(), 1u);
}

// A change that asks for a rebuild shows it as on its way before the rebuild has run: the home page's tests
// (and anything else that waits for a settled grid) wait until the rows queued last are the newest asked for. A
// width that arrived after the load had queued its one-column rows was once invisible until the refresh ran, and
// the wait ended on the one-column grid.
TEST_F(SceneListTasksTest, ARebuildAskedForIsOnItsWayAtOnce) {
  testing::push_scenes(*data, {scene("a", 1)});
  auto rec = std::make_shared<GridRecorder>();
  std::vector<klib::Future<void>> kept;  // spawned refreshes, not yet run
  SceneStore kept_store = store();
  kept_store.spawn = [&kept](klib::Future<void> refresh) { kept.push_back(std::move(refresh)); };
  auto st = SceneListState::create(recorder_grid(rec), nullptr, kept_store);
  run(scene_list_load_task(st));
  auto settled = [&] {
    auto f = st->fields.lock();
    return f->queued_generation == f->generation;
  };
  ASSERT_TRUE(settled());

  ASSERT_TRUE(st->set_list_width(800));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(settled());
  run(std::move(kept[0]));
  EXPECT_TRUE(settled());
  ASSERT_EQ(rec->shown_now().size(), 2u);
  EXPECT_EQ(rec->shown_now()[1].columns, 3u);
}

// Fast typing: each keystroke starts a refresh, and while the first search runs on the workers the next
// keystrokes' searches wait for their turn on the kept names. When a turn comes, a search that a later
// keystroke has overtaken is skipped, and so are the rows of a search that finishes overtaken: only the last
// text's result reaches the grid, and it is that text's. The runtime's workers are held busy while the
// keystrokes come, so that the first search's matching, queued behind them, is certain to end overtaken.
TEST_F(SceneListTasksTest, ABurstOfKeystrokesShowsOnlyTheLastTextsResult) {
  // Long enough to be matched on the workers.
  const std::vector<std::string> names = lookup_common::testing::make_scene_names(2000, 3, false);
  std::vector<SceneListEntry> scenes;
  for (size_t i = 0; i < names.size(); ++i) scenes.push_back(SceneListEntry{i + 1, scene(names[i], i % 50)});
  const LoadedScenes loaded = scenes;

  const bool pinyin = pinyin_for_search(store().settings_cell());
  auto rows_for = [&](const char* text) {
    std::vector<uint64_t> rows;
    const SceneSearchRequest alone{loaded, nullptr, nullptr, text};
    const std::optional<std::vector<SceneHit>> hits = run(search_scenes(alone, pinyin));
    for (const SceneHit& h : *hits) rows.push_back(h.row_id);
    return rows;
  };
  const std::vector<uint64_t> want = rows_for("spiral");
  ASSERT_FALSE(want.empty());
  ASSERT_NE(rows_for("s"), want);  // an older result would show as wrong

  // Every worker waits for the gate until the burst is typed.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    size_t held = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  const size_t workers = klib::this_runtime().options().worker_threads;
  for (size_t i = 0; i < workers; ++i) {
    klib::AppRuntime::spawn([gate]() -> klib::Future<void> {
      std::unique_lock lock(gate->mu);
      ++gate->held;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
      co_return;
    }).detach();
  }
  auto open_gate = [&gate] {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  };
  // A failed assertion below must not leave the workers held.
  const std::unique_ptr<void, std::function<void(void*)>> opens_at_exit(gate.get(), [&](void*) { open_gate(); });
  {
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->held == workers; }));
  }

  std::vector<std::unique_ptr<klib::testing::Polled<klib::Future<void>>>> refreshes;
  SceneStore held = store();
  held.spawn = [&refreshes](klib::Future<void> refresh) {
    refreshes.push_back(std::make_unique<klib::testing::Polled<klib::Future<void>>>(std::move(refresh)));
  };
  auto rec = std::make_shared<GridRecorder>();
  auto st = SceneListState::create(recorder_grid(rec), nullptr, held);
  st->fields.lock()->scenes = loaded;
  for (const char* text : {"s", "sp", "spi", "spir", "spira", "spiral"}) {
    ASSERT_TRUE(st->set_search_text(text));
    ASSERT_FALSE(refreshes.empty()) << text;
    refreshes.back()->poll();  // takes the fields; the first starts its search, the others wait their turn
  }
  const bool first_pending = !refreshes.front()->ready();
  open_gate();
  ASSERT_EQ(refreshes.size(), 6u);
  ASSERT_TRUE(first_pending) << "the first search ended while every worker was held";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto all_ready = [&] { return std::ranges::all_of(refreshes, [](const auto& r) { return r->ready(); }); };
  while (!all_ready() && std::chrono::steady_clock::now() < deadline) {
    for (auto& r : refreshes) {
      if (!r->ready()) r->poll();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(all_ready());
  const auto shown = rec->shown_now();
  ASSERT_EQ(shown.size(), 1u) << "only the last keystroke's rows are built and queued";
  EXPECT_EQ(shown[0].rows, want);
}

}  // namespace
}  // namespace knockrow::gui
