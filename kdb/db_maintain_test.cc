#include "kdb/db_maintain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kdb/db.h"
#include "kdb/testing/manual_clock.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::eventually;
using testing::ManualClock;
using testing::run;

class IdleCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBOptions options;
    options.idle_clean_ms = 10000;
    auto created = run(DB::create(options, dir.file("idle.db"), posix_file_system(), clock));
    ASSERT_TRUE(created) << created.error().message();
    db = std::move(*created);
    // The create's own flush started the idle task, which now waits out the delay.
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  }

  testing::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<DB> db;
};

TEST_F(IdleCleanTest, TheSleepingTaskDoesNotKeepTheFileOpen) {
  db.reset();
  DBOptions options;
  auto again = run(DB::load(options, dir.file("idle.db")));
  ASSERT_TRUE(again) << again.error().message();
}

TEST(MaintainRatioTest, ClampsAndDefaults) {
  struct Case {
    std::optional<float> in;
    double want;
  } cases[] = {{1.5f, 0.9}, {0.05f, 0.1}, {std::nullopt, 0.5}, {NAN, 0.1}, {0.6f, double(0.6f)}};
  for (const Case& c : cases) EXPECT_EQ(maintain_ratio(c.in), c.want);
}

TEST(MaintenanceTaskTest, DoesNotKeepTheFileOpen) {
  testing::TempDir dir;
  DBOptions options;
  options.maintain_free_ratio = 0.6f;
  auto db = run(DB::create(options, dir.file("t.db")));
  ASSERT_TRUE(db) << db.error().message();
  db->reset();
  auto again = run(DB::load(options, dir.file("t.db")));
  ASSERT_TRUE(again) << again.error().message();
}

}  // namespace
}  // namespace kdb
