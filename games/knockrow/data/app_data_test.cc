#include "games/knockrow/data/app_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "games/knockrow/testing/scene_rows.h"
#include "games/knockrow/types/scene_id.h"
#include "games/knockrow/types/scene_layout_record.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgui/platform/prefs_db/prefs_db.h"
#include "klib/task/task.h"
#include "kshell/platform/app_dirs.h"

namespace knockrow {
namespace {

using kdb::testing::run;

SceneLayout scene_named(std::string name) {
  SceneLayout scene = SceneLayout::create();
  scene.name = std::move(name);
  scene.accessed_at = 1000;
  return scene;
}

class AppDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = run(kdb::DB::create(kdb::testing::quiet_options(), db_path(), fs));
    ASSERT_TRUE(made) << made.error().message();
    db = std::move(*made);
  }
  // A transaction dropped uncommitted (a touch or delete of a missing row) ends on a worker, holding the
  // database; it must be done before the fake file system goes.
  void TearDown() override {
    ASSERT_TRUE(kdb::testing::aborted(*db));
    db.reset();
  }
  std::filesystem::path db_path() const { return dir.file("prefs.kd"); }

  AppData open() {
    auto data = run(AppData::open_in(db));
    EXPECT_TRUE(data) << data.error().text();
    return std::move(*data);
  }
  std::vector<uint64_t> push_rows(const AppData& data, const std::vector<std::vector<uint8_t>>& rows) {
    return testing::push_scene_rows(data, rows);
  }
  std::vector<uint64_t> push_scenes(const AppData& data, const std::vector<SceneLayout>& scenes) {
    return testing::push_scenes(data, scenes);
  }
  SceneRows all(const AppData& data) {
    auto rows = run(data.all_scenes());
    EXPECT_TRUE(rows) << rows.error().text();
    return rows ? std::move(*rows) : SceneRows{};
  }
  static std::vector<std::pair<uint64_t, std::string>> names(const SceneRows& rows) {
    std::vector<std::pair<uint64_t, std::string>> out;
    for (const SceneListEntry& e : rows.scenes) out.emplace_back(e.row_id, e.scene.name);
    return out;
  }
  std::shared_ptr<ThumbnailCache> cache() {
    auto c = run(cache_cell.open());
    EXPECT_TRUE(c) << c.error().text();
    return *c;
  }
  uint64_t marked_count() {
    auto c = cache();
    auto len = run([&]() -> klib::Future<kdb::DBResult<uint64_t>> {
      kdb::DBContextWrite txn = co_await c->db->context();
      auto ctx = co_await txn.lock();
      auto ed = co_await c->deleted_scenes.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      co_return ed->info().len;
    }());
    return len.value();
  }

  kdb::testing::TempDir dir;
  kdb::testing::FaultFileSystem fs;
  std::shared_ptr<kdb::DB> db;
  ThumbnailCacheCell cache_cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                                kdb::posix_file_system()};
};

TEST_F(AppDataTest, TheFirstOpenCreatesTheItemAndSyncsTheSecondDoesNot) {
  int created = fs.flush_count(db_path());
  AppData first = open();
  int after_first = fs.flush_count(db_path());
  EXPECT_GT(after_first, created);
  EXPECT_TRUE(all(first).scenes.empty());
  AppData second = open();
  EXPECT_EQ(fs.flush_count(db_path()), after_first);
  push_scenes(first, {scene_named("a")});
  EXPECT_EQ(names(all(second)), (std::vector<std::pair<uint64_t, std::string>>{{0, "a"}}));
}

// Two first opens at once (the home view's load and a save, say) make one item and one list between them:
// what one appends the other reads, and so does a later open.
TEST_F(AppDataTest, TwoFirstOpensAtOnceShareOneStore) {
  const int before = fs.flush_count(db_path());
  auto a = klib::AppRuntime::spawn(AppData::open_in(db));
  auto b = klib::AppRuntime::spawn(AppData::open_in(db));
  auto ra = run(std::move(a));
  auto rb = run(std::move(b));
  ASSERT_TRUE(ra) << ra.error().text();
  ASSERT_TRUE(rb) << rb.error().text();
  EXPECT_GT(fs.flush_count(db_path()), before);
  push_scenes(*ra, {scene_named("a")});
  EXPECT_EQ(names(all(*rb)), (std::vector<std::pair<uint64_t, std::string>>{{0, "a"}}));
  EXPECT_EQ(names(all(open())), (std::vector<std::pair<uint64_t, std::string>>{{0, "a"}}));
}

TEST_F(AppDataTest, TouchStampsAccessedAtOnlyAndSyncs) {
  AppData data = open();
  SceneLayout a = scene_named("a");
  a.modified_at = 77;
  auto rows = push_scenes(data, {a, scene_named("b")});
  int flushes = fs.flush_count(db_path());
  uint64_t before = unix_millis_now();
  ASSERT_TRUE(run(data.touch_scene(rows[0])));
  uint64_t after = unix_millis_now();
  EXPECT_GT(fs.flush_count(db_path()), flushes);
  SceneRows read = all(data);
  ASSERT_EQ(read.scenes.size(), 2u);
  SceneLayout touched = read.scenes[0].scene;
  EXPECT_GE(touched.accessed_at, before);
  EXPECT_LE(touched.accessed_at, after);
  touched.accessed_at = a.accessed_at;
  EXPECT_EQ(serialize_scene_layout(touched), serialize_scene_layout(a));
  EXPECT_EQ(read.scenes[1].scene.accessed_at, 1000u);

  // A row number without a row changes nothing.
  flushes = fs.flush_count(db_path());
  ASSERT_TRUE(run(data.touch_scene(99)));
  EXPECT_EQ(fs.flush_count(db_path()), flushes);
}

// A save without a row appends one; with its row it replaces that row in place; with a row deleted meanwhile it
// appends again. Each save syncs.
TEST_F(AppDataTest, StoreAppendsReplacesOrAppendsAgainAndSyncs) {
  AppData data = open();
  const auto kept = push_scenes(data, {scene_named("kept")});
  int flushes = fs.flush_count(db_path());
  auto first = run(data.store_scene(std::nullopt, scene_named("first")));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_NE(*first, kept[0]);
  EXPECT_GT(fs.flush_count(db_path()), flushes);

  flushes = fs.flush_count(db_path());
  auto again = run(data.store_scene(*first, scene_named("renamed")));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *first);
  EXPECT_GT(fs.flush_count(db_path()), flushes);
  EXPECT_EQ(names(all(data)), (std::vector<std::pair<uint64_t, std::string>>{{kept[0], "kept"}, {*first, "renamed"}}));

  ASSERT_TRUE(run(data.delete_scene_in(*first, true, cache_cell)));
  auto gone = run(data.store_scene(*first, scene_named("back")));
  ASSERT_TRUE(gone) << gone.error().text();
  const SceneRows read = all(data);
  ASSERT_EQ(read.scenes.size(), 2u);
  EXPECT_EQ(read.scenes[0].scene.name, "kept");
  EXPECT_EQ(read.scenes[1].scene.name, "back");
  EXPECT_EQ(read.scenes[1].row_id, *gone);
}

TEST_F(AppDataTest, DeleteRemovesTheRowAndItsThumbnailAndMarksTheIdOnce) {
  AppData data = open();
  std::vector<SceneLayout> scenes{scene_named("a"), scene_named("b"), scene_named("c")};
  auto rows = push_scenes(data, scenes);
  kdb::ThumbnailId thumb_b{scenes[1].id, 0};
  ASSERT_TRUE(run(cache()->put(thumb_b, ThumbnailRecord{1, 1, 2, 2, {1}})));

  ASSERT_TRUE(run(data.delete_scene_in(rows[1], true, cache_cell)));
  EXPECT_EQ(names(all(data)), (std::vector<std::pair<uint64_t, std::string>>{{rows[0], "a"}, {rows[2], "c"}}));
  EXPECT_EQ(run(cache()->get(thumb_b)).value(), std::nullopt);
  EXPECT_EQ(marked_count(), 1u);

  // Again: nothing changes, in the store or in the cache.
  ASSERT_TRUE(run(data.delete_scene_in(rows[1], true, cache_cell)));
  EXPECT_EQ(all(data).scenes.size(), 2u);
  EXPECT_EQ(marked_count(), 1u);

  // A scene without a thumbnail is marked all the same.
  ASSERT_TRUE(run(data.delete_scene_in(rows[2], false, cache_cell)));
  EXPECT_EQ(names(all(data)), (std::vector<std::pair<uint64_t, std::string>>{{rows[0], "a"}}));
  EXPECT_EQ(marked_count(), 2u);
}

// A row that is not a scene does not fail the load: it is reported with its row number, and it can be deleted.
TEST_F(AppDataTest, BrokenRowsAreReportedAndCanBeDeleted) {
  AppData data = open();
  auto good = push_scenes(data, {scene_named("a")});
  auto bad = push_rows(data, {{1, 2, 3}});
  auto later = push_scenes(data, {scene_named("c")});

  ::testing::internal::CaptureStdout();
  SceneRows read = all(data);
  std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(names(read), (std::vector<std::pair<uint64_t, std::string>>{{good[0], "a"}, {later[0], "c"}}));
  ASSERT_EQ(read.broken.size(), 1u);
  EXPECT_EQ(read.broken[0].row_id, bad[0]);
  EXPECT_FALSE(read.broken[0].error.empty());
  EXPECT_NE(logged.find("Scene row " + std::to_string(bad[0]) + " does not decode"), std::string::npos) << logged;

  // Touching it returns the decoder's error and changes nothing.
  EXPECT_FALSE(run(data.touch_scene(bad[0])));
  ASSERT_TRUE(run(data.delete_scene_in(bad[0], true, cache_cell)));
  read = all(data);
  EXPECT_TRUE(read.broken.empty());
  EXPECT_EQ(read.scenes.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("cache.db")));  // the cache was never opened
}

// At start the game opens its store in the preferences database of its data folder. A database left by a kill
// in its create's first sync does not load: the open fails with the load error, which the home view shows, as
// it does for any unreadable database. (In a process of its own: the database's path is kept per process.)
TEST_F(AppDataTest, AStoreLeftByAKilledCreateFailsWithItsLoadError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "w", stdout)) std::exit(2);  // the open's retries log a line each
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        kshell::set_app_folder_name("app_data.killed_create.test");
        const std::vector<uint8_t> image = kdb::testing::image_killed_before_first_sync();
        std::ofstream(kgui::PrefsDB::path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
        auto data = run(AppData::open());
        if (data) std::exit(1);
        std::fprintf(stderr, "the open failed: %s\n", data.error().text().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "the open failed: DB data err: chunk index outside the chunk table\n");
}

TEST_F(AppDataTest, ErrorsShowTheirOwnText) {
  EXPECT_EQ(GameError("Load failed").text(), "Load failed");
  EXPECT_EQ(GameError(kdb::DBError::owned(kdb::DBErrorKind::DBDataErr, "row 3")).text(), "DB data err: row 3");
  EXPECT_EQ(GameError(GameError::Io{"cannot read cache.db", std::make_error_code(std::errc::permission_denied)}).text(),
            "cannot read cache.db: Permission denied");
}

}  // namespace
}  // namespace knockrow
