// A child process saves a growing scene again and again through the editor's store step, acknowledging each
// save once it returned (the moment "Scene is saved" shows), until it is killed with SIGKILL; the row of every
// acknowledged save must be in the file it leaves.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_save.h"
#include "games/knockrow/testing/app_data_crash.h"
#include "kdb/testing/crash_server.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace knockrow::gui {
namespace {

using kdb::testing::run;

constexpr const char* kServerEnv = "KNOCKROW_EDITOR_SAVE_CRASH_SERVER";
constexpr uint64_t kSaves = 300;

// Save k writes the scene with k + 1 free tiles.
SceneLayout scene_of_save(uint64_t k) {
  SceneLayout scene = SceneLayout::create();
  std::vector<WorldItem> items;
  for (uint32_t i = 0; i <= k; ++i) {
    items.push_back(WorldItem{BodyKey::tile(i), DominoTile{{0.01f * float(i), 0.0f}, 0.0f, 0.0f}});
  }
  return saved_scene(std::move(scene), {}, items, 1000 + k);
}

void run_child(const std::string& path, uint64_t) {
  testing::CrashChildStore store = testing::open_crash_child_store(path);
  std::optional<uint64_t> row;
  for (uint64_t k = 0; k < kSaves; ++k) {
    auto stored = run(store.data.store_scene(row, scene_of_save(k)));
    if (!stored) {
      std::fprintf(stderr, "save %llu failed: %s\n", (unsigned long long)k, stored.error().text().c_str());
      _exit(2);
    }
    row = *stored;
    testing::acknowledge(store.acks, k);
  }
  pause();  // waits for the kill
  _exit(0);
}

[[maybe_unused]] const bool crash_server = kdb::testing::register_crash_server(kServerEnv, run_child);

TEST(EditorSaveCrashTest, AKillAfterASaveReturnedKeepsItsRow) {
  std::mt19937_64 rng(53);
  kdb::testing::CrashServer server(kServerEnv);
  kdb::testing::TempDir dir;
  const std::string fresh = dir.file("fresh.kd").string();
  {
    auto db = run(kdb::DB::create(kdb::testing::quiet_options(), fresh, kdb::testing::no_flush_fs()));
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(run(AppData::open_in(*db)));
    ASSERT_TRUE(run((*db)->flush()));
  }
  const std::string path = dir.file("crash.kd").string();
  const std::string copy = dir.file("copy.kd").string();
  const int wanted = kdb::testing::crash_runs() / 4;
  for (int iteration = 0; server.wants_more(iteration, wanted); ++iteration) {
    auto acked = server.run_killed(fresh, path, rng(), std::chrono::microseconds(rng() % 20000));
    ASSERT_TRUE(acked) << "run " << iteration << ": " << acked.error();
    const std::optional<SceneRows> rows = testing::rows_left_by_child(path, copy);
    ASSERT_TRUE(rows) << "run " << iteration;
    ASSERT_TRUE(rows->broken.empty()) << "run " << iteration;
    if (*acked < 0) {
      EXPECT_LE(rows->scenes.size(), 1u) << "run " << iteration;
      continue;
    }
    // One row (later saves replace the first one's), holding the acknowledged save or the one after it.
    ASSERT_EQ(rows->scenes.size(), 1u) << "run " << iteration << ", acked " << *acked;
    const auto tiles = static_cast<int64_t>(rows->scenes[0].scene.tiles.size());
    EXPECT_GE(tiles, *acked + 1) << "run " << iteration;
    EXPECT_LE(tiles, *acked + 2) << "run " << iteration;
  }
  EXPECT_TRUE(server.landed_mid_work(wanted));
}

}  // namespace
}  // namespace knockrow::gui
