// A database that is being created and dies on the way: whatever file the create left must either load as a
// new database or fail to load with an error, never crash the loader. A new file is loadable only once the
// create's first sync has written the chunk table; before that, its head already names a root chunk.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kdb/testing/crash_harness.h"
#include "kdb/testing/crash_server.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace kdb::create_crash_test {
namespace {

using testing::no_flush_fs;
using testing::run;

constexpr const char* kServerEnv = "KDB_CREATE_CRASH_SERVER";

// The child: creates a database in the empty file at `path`, acknowledges the create and waits for the kill.
void run_child(const std::string& path, uint64_t) {
  int acks = ::open(testing::acks_path(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (acks < 0) _exit(3);
  testing::report_loaded(true);
  auto created = run(DB::create(testing::quiet_options(), path, no_flush_fs()));
  if (!created) {
    std::fprintf(stderr, "the child cannot create %s: %s\n", path.c_str(), created.error().message().c_str());
    _exit(2);
  }
  const uint64_t step = 0;
  if (write(acks, &step, sizeof step) != sizeof step) _exit(3);
  pause();
  _exit(4);
}

[[maybe_unused]] const bool crash_server = testing::register_crash_server(kServerEnv, run_child);

// What a new database holds.
testing::DbState new_database() {
  testing::FaultFileSystem fs;
  auto db = run(DB::create(testing::quiet_options(), "new.db", fs));
  EXPECT_TRUE(db) << db.error().message();
  return db ? testing::snapshot(**db) : testing::DbState{};
}

TEST(CreateCrashTest, TheFileOfAKillBeforeTheFirstSyncFailsToLoad) {
  auto loaded = testing::load_image(testing::image_killed_before_first_sync());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), DBErrorKind::DBDataErr);
  EXPECT_NE(loaded.error().message().find("chunk index outside the chunk table"), std::string::npos)
      << loaded.error().message();
}

// Every image a crash at one of the create's writes could leave, the flushes of its first sync included.
TEST(CreateCrashTest, EveryCrashDuringACreateLoadsANewDatabaseOrFails) {
  const testing::DbState fresh = new_database();
  testing::FaultFileSystem fs;
  std::vector<testing::CrashPoint> points;
  {
    testing::CrashRecorder recorder(fs, "c.db");
    auto db = run(DB::create(testing::quiet_options(), "c.db", fs));
    ASSERT_TRUE(db) << db.error().message();
    points = recorder.points();
  }
  size_t images = 0, loaded = 0;
  testing::for_each_crash_image(points, 11, 2, [&](const std::vector<uint8_t>& image) {
    ++images;
    auto state = testing::load_image(image);
    if (!state) return;
    ++loaded;
    EXPECT_EQ(*state, fresh) << "image " << images;
  });
  EXPECT_GT(loaded, 0u);
  EXPECT_LT(loaded, images);
}

// Real processes killed with SIGKILL while they create, a kill landing at any moment of the create.
TEST(CreateCrashTest, KilledCreatesLeaveANewDatabaseOrALoadError) {
  const testing::DbState fresh = new_database();
  std::mt19937_64 rng(90);
  testing::CrashServer server(kServerEnv);
  testing::TempDir dir;
  const std::string empty = dir.file("empty.kdb").string();
  std::ofstream(empty).close();
  const std::string path = dir.file("crash.kdb").string();
  const std::string copy = dir.file("copy.kdb").string();
  const int wanted = testing::crash_runs() / 4;  // kills that land after the create returned
  for (int iteration = 0; server.wants_more(iteration, wanted); ++iteration) {
    auto acked = server.run_killed(empty, path, rng(), std::chrono::microseconds(rng() % 3000));
    ASSERT_TRUE(acked) << "run " << iteration << ": " << acked.error();
    std::filesystem::remove(copy);
    std::filesystem::copy_file(path, copy);
    auto db = run(DB::load(testing::quiet_options(), copy, no_flush_fs()));
    if (!db) {
      ASSERT_LT(*acked, 0) << "run " << iteration << ": a created database does not load: " << db.error().message();
      continue;
    }
    ASSERT_EQ(testing::check_chunk_space(**db), "") << "run " << iteration;
    ASSERT_EQ(testing::snapshot(**db), fresh) << "run " << iteration;
  }
  EXPECT_TRUE(server.landed_mid_work(wanted));
}

}  // namespace
}  // namespace kdb::create_crash_test
