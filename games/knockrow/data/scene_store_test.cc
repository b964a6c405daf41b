#include "games/knockrow/data/scene_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "games/knockrow/testing/scene_rows.h"
#include "kdb/db.h"
#include "kdb/testing/test_db.h"
#include "klib/task/task.h"

namespace knockrow {
namespace {

using kdb::testing::run;

class SceneStoreSeamTest : public testing::SceneStoreTest {
 protected:
  // The store over the fixture's database and cache, keeping its jobs in `jobs`.
  SceneStore store() {
    return SceneStore{.open = [db = db] { return AppData::open_in(db); },
                      .cache = &cache,
                      .spawn = [this](klib::Future<void> job) { jobs.push_back(std::move(job)); }};
  }
  SceneLayout stored(uint64_t row) {
    auto rows = run(data->all_scenes());
    EXPECT_TRUE(rows);
    for (const SceneListEntry& e : rows->scenes) {
      if (e.row_id == row) return e.scene;
    }
    ADD_FAILURE() << "no row " << row;
    return {};
  }

  ThumbnailCacheCell cache{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                           kdb::posix_file_system()};
  std::vector<klib::Future<void>> jobs;
};

// The touch of an opened or played scene is a job of the store's: none without a row, one per row, which
// stamps the row when it runs.
TEST_F(SceneStoreSeamTest, TouchIsOneJobOfTheStoresAndOnlyForARow) {
  SceneLayout scene = SceneLayout::create();
  scene.accessed_at = 1;
  const uint64_t row = testing::push_scenes(*data, {scene}).at(0);
  const SceneStore s = store();
  s.spawn_touch_scene(std::nullopt);
  EXPECT_TRUE(jobs.empty());
  s.spawn_touch_scene(row);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(stored(row).accessed_at, 1u);
  klib::AppRuntime::block_on(std::move(jobs[0]));
  EXPECT_GT(stored(row).accessed_at, 1u);
}

// Saves and deletions open the store through its `open` and clear the thumbnail in its cache; a store that
// cannot be opened answers its error.
TEST_F(SceneStoreSeamTest, SaveAndDeleteGoThroughTheStoresOpenAndCache) {
  const SceneStore s = store();
  SceneLayout scene = SceneLayout::create();
  scene.name = "saved";
  auto row = run(s.store_scene(std::nullopt, scene));
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(stored(*row).name, "saved");
  const kdb::ThumbnailId thumb{scene.id, 0};
  auto opened = run(cache.open());
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(run((*opened)->put(thumb, ThumbnailRecord{1, 1, 2, 2, {1}})));

  ASSERT_TRUE(run(s.delete_scene(*row, true)));
  EXPECT_TRUE(run(data->all_scenes())->scenes.empty());
  EXPECT_EQ(run((*opened)->get(thumb)).value(), std::nullopt);

  SceneStore gone = store();
  gone.open = []() -> klib::Future<GameResult<AppData>> { co_return std::unexpected(GameError("disk gone")); };
  auto failed = run(gone.store_scene(std::nullopt, scene));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "disk gone");
  EXPECT_EQ(run(gone.delete_scene(0, true)).error().text(), "disk gone");
}

}  // namespace
}  // namespace knockrow
