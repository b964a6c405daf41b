// A child process touches and deletes scenes, each call synced, until it is killed with SIGKILL at a random
// moment; every call that returned before the kill must be in the file it leaves.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "games/knockrow/data/app_data.h"
#include "games/knockrow/testing/app_data_crash.h"
#include "games/knockrow/types/scene_layout_record.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/crash_server.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace knockrow {
namespace {

using kdb::testing::run;

// The constant goes both to register_crash_server with run_child and to the CrashServer in the
// test, so the two must keep using the same name.
constexpr const char* kServerEnv = "KNOCKROW_APP_DATA_CRASH_SERVER";
// Used on both sides: the parent pushes this many rows and the child walks the same range, so step
// k has a row k to work on.
constexpr uint64_t kScenes = 400;

// Step k works on row k: an even k touches it, an odd k deletes it.
bool deletes(uint64_t k) { return k % 2 == 1; }

void run_child(const std::string& path, uint64_t) {
  testing::CrashChildStore store = testing::open_crash_child_store(path);
  AppData* data = &store.data;
  // The lambda holds `path` by reference, which is sound because the cell is a local of the
  // function that owns the parameter.
  ThumbnailCacheCell cache([&]() -> GameResult<std::filesystem::path> { return path + ".cache"; },
                           kdb::testing::no_flush_fs());
  for (uint64_t k = 0; k < kScenes; ++k) {
    auto done = deletes(k) ? run(data->delete_scene_in(k, true, cache)) : run(data->touch_scene(k));
    if (!done) {
      std::fprintf(stderr, "step %llu failed: %s\n", (unsigned long long)k, done.error().text().c_str());
      _exit(2);
    }
    // Acknowledged only after the call has returned, so an acknowledged k proves step k finished.
    // The reverse does not hold: a kill between the return and this line leaves a finished step
    // unacknowledged, which is why the parent leaves one step undecided.
    testing::acknowledge(store.acks, k);
  }
  pause();  // waits for the kill
  _exit(0);
}

[[maybe_unused]] const bool crash_server = kdb::testing::register_crash_server(kServerEnv, run_child);

TEST(AppDataCrashTest, EveryReturnedTouchAndDeleteSurvivesAKill) {
  // A fixed seed repeats the same sequence of numbers in each execution, though where the kill
  // lands still depends on scheduling.
  std::mt19937_64 rng(59);
  kdb::testing::CrashServer server(kServerEnv);
  kdb::testing::TempDir dir;
  const std::string fresh = dir.file("fresh.kd").string();
  {
    auto db = run(kdb::DB::create(kdb::testing::quiet_options(), fresh, kdb::testing::no_flush_fs()));
    ASSERT_TRUE(db) << db.error().message();
    auto data = run(AppData::open_in(*db));
    ASSERT_TRUE(data) << data.error().text();
    // The closure is a temporary that lives to the end of this statement; the coroutine reaches
    // `db` and `data` through it, so it must be run to its end here and not be stored for later.
    auto pushed = run([&]() -> klib::Future<kdb::DBResult<void>> {
      kdb::DBContextWrite txn = co_await (*db)->context();
      {
        auto ctx = co_await txn.lock();
        auto ed = co_await data->scene_rows.editor(ctx);
        if (!ed) co_return std::unexpected(ed.error());
        for (uint64_t k = 0; k < kScenes; ++k) {
          SceneLayout scene = SceneLayout::create();
          // Zero marks a row as never touched. touch_scene stamps the current time in
          // milliseconds, so any other value after the kill means that the touch reached the file.
          scene.accessed_at = 0;
          if (auto p = co_await ed->push(ctx, serialize_scene_layout(scene)); !p) co_return std::unexpected(p.error());
        }
        if (auto a = co_await kdb::apply(std::move(*ed), ctx); !a) co_return a;
      }
      co_return co_await kdb::DBContextWrite::commit(std::move(txn));
    }());
    ASSERT_TRUE(pushed) << pushed.error().message();
    ASSERT_TRUE(run((*db)->flush()));
  }
  const std::string path = dir.file("crash.kd").string();
  const std::string copy = dir.file("copy.kd").string();
  const int wanted = kdb::testing::crash_runs() / 4;
  for (int iteration = 0; server.wants_more(iteration, wanted); ++iteration) {
    // The cache file lies beside the store and is not part of `fresh`, so it would otherwise carry
    // over from the run before.
    std::filesystem::remove(path + ".cache");
    // The delay is 0 to 19999 microseconds, so kills are spread over the first 20 ms.
    auto acked = server.run_killed(fresh, path, rng(), std::chrono::microseconds(rng() % 20000));
    ASSERT_TRUE(acked) << "run " << iteration << ": " << acked.error();
    const std::optional<SceneRows> rows = testing::rows_left_by_child(path, copy);
    ASSERT_TRUE(rows) << "run " << iteration;
    ASSERT_TRUE(rows->broken.empty());
    std::map<uint64_t, uint64_t> accessed;
    for (const SceneListEntry& e : rows->scenes) accessed[e.row_id] = e.scene.accessed_at;
    // Steps up to the acknowledged one are done; the next one may be; later ones never started.
    for (uint64_t k = 0; k < kScenes; ++k) {
      // With 4 acknowledged, rows 0 to 4 are done, row 5 is skipped as undecided, and rows 6 to
      // 399 must be as they were pushed. The casts keep the comparison signed, so an acknowledged
      // value of -1 would leave only row 0 undecided.
      bool done = int64_t(k) <= *acked;
      bool untouched = int64_t(k) > *acked + 1;
      if (!done && !untouched) continue;
      if (deletes(k)) {
        // Exactly one of `done` and `untouched` holds here, so a deleted row must be gone and one
        // not yet reached must still be there.
        EXPECT_EQ(accessed.contains(k), untouched) << "run " << iteration << ", row " << k << ", acked " << *acked;
      } else {
        // Checked before the lookup below, because operator[] would insert a zero for a lost row
        // and make it look untouched.
        ASSERT_TRUE(accessed.contains(k)) << "run " << iteration << ", row " << k;
        EXPECT_EQ(accessed[k] != 0, done) << "run " << iteration << ", row " << k << ", acked " << *acked;
      }
    }
  }
  EXPECT_TRUE(server.landed_mid_work(wanted));
}

}  // namespace
}  // namespace knockrow
