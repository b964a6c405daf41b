#include "kdb/db_maintain.h"
#include "kdb/db_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>

#include "kdb/db.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/manual_clock.h"
#include "kdb/testing/pattern_boxes.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::eventually;
using testing::ManualClock;
using testing::quiet_options;
using testing::run;

bool cache_empty(DB& db) {
  auto pending = db.core().cache().pending.try_lock();
  return pending && (*pending)->ids.empty() && (*pending)->cached_bytes == 0;
}

// Calls `fn` with the storage manager, once the background work lets go of it.
template <class Fn>
auto with_storage(DB& db, Fn fn) {
  return run([&]() -> klib::Future<std::invoke_result_t<Fn&, SingleStorageManager&>> {
    auto sm = co_await db.core().storage_lock().lock();
    co_return fn(*sm);
  }());
}

uint64_t file_len(DB& db) {
  return with_storage(db, [](SingleStorageManager& sm) { return sm.file().file_len(); });
}

FreeMeasure measure(DB& db) {
  return with_storage(db, [](SingleStorageManager& sm) { return measure_free(sm); });
}

// The positions of the chunks in use, by chunk index.
std::map<uint32_t, uint64_t> used_chunks(DB& db) {
  std::map<uint32_t, uint64_t> used;
  const auto table = with_storage(db, [](SingleStorageManager& sm) { return sm.chunk_table(); });
  for (uint32_t i = 0; i < table.size(); ++i) {
    if (table[i].size_exp != 0 && !table[i].is_free()) used[i] = table[i].position();
  }
  return used;
}

// A database on a manual clock. Background tasks asleep on the clock are woken at the end so that none
// outlives the test.
class ClockedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    db.reset();
    clock->advance(1'000'000);
    EXPECT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
  }

  void create(DBOptions options) {
    options.clock = clock;
    auto created = run(DB::create(options, dir.file("t.db")));
    ASSERT_TRUE(created) << created.error().message();
    db = std::move(*created);
  }

  // A committed write that stays in the write cache.
  void commit_small() {
    auto ids = run(testing::create_pattern_boxes(db, {300}));
    ASSERT_TRUE(ids) << ids.error().message();
  }

  testing::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<DB> db;
};

class IdleCleanTest : public ClockedTest {
 protected:
  void SetUp() override {
    DBOptions options = quiet_options();
    options.idle_clean_ms = 10000;
    create(options);
    // The creation's own flush started the idle task, which now waits out the delay.
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  }

  bool running() { return db->core().idle_state().running; }
};

TEST_F(IdleCleanTest, FlushesOnceTheDelayPassedWithoutAccess) {
  commit_small();
  EXPECT_FALSE(cache_empty(*db));
  clock->advance(9999);
  // The task wakes, finds its delay not yet over and sleeps on: only then can its flush be missed.
  ASSERT_TRUE(eventually([&] { return clock->slept_through_now(); }));
  EXPECT_FALSE(cache_empty(*db));
  EXPECT_TRUE(running());
  clock->advance(1);
  EXPECT_TRUE(eventually([&] { return !running() && cache_empty(*db); }));
}

TEST_F(IdleCleanTest, AnAccessDuringTheSleepPostponesTheFlush) {
  commit_small();
  clock->advance(6000);
  commit_small();
  clock->advance(4000);
  // The task wakes, finds the last access 4 s old and sleeps for the remaining 6 s.
  ASSERT_TRUE(eventually([&] { return clock->sleeps() == 2 && clock->sleepers() == 1; }));
  EXPECT_FALSE(cache_empty(*db));
  EXPECT_TRUE(running());
  clock->advance(6000);
  EXPECT_TRUE(eventually([&] { return !running() && cache_empty(*db); }));
}

TEST_F(IdleCleanTest, ALiveTransactionKeepsItFromFlushingUntilItEnds) {
  commit_small();
  DBContextWrite open = run(db->context());
  clock->advance(10000);
  // The pass finds a live transaction and ends without flushing.
  ASSERT_TRUE(eventually([&] { return !running(); }));
  EXPECT_FALSE(cache_empty(*db));
  // Its end re-arms idle cleaning.
  ASSERT_TRUE(run(DBContextWrite::commit(std::move(open))));
  EXPECT_TRUE(running());
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(10000);
  EXPECT_TRUE(eventually([&] { return !running() && cache_empty(*db); }));
}

TEST_F(IdleCleanTest, TheSleepingTaskDoesNotKeepTheFileOpen) {
  commit_small();
  db.reset();
  auto again = run(DB::load(DBOptions{}, dir.file("t.db")));
  ASSERT_TRUE(again) << again.error().message();
}

TEST_F(ClockedTest, WithoutDelayOrRatioNothingRunsInTheBackground) {
  create(quiet_options());
  commit_small();
  ASSERT_TRUE(run(db->flush()));
  EXPECT_FALSE(db->core().idle_state().running);
  EXPECT_EQ(clock->sleeps(), 0);
}

class DBCloseTest : public ClockedTest {};

TEST_F(DBCloseTest, DroppingTheLastHandleFlushesAndUnlocksTheFile) {
  // Both background jobs on: neither may hold the database once its users let go.
  create(DBOptions{});
  auto ids = run(testing::create_pattern_boxes(db, {300, 70000}));
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_FALSE(cache_empty(*db));
  // Idle cleaning waits out its delay, the maintenance task its pause after the last sync.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  db.reset();

  auto again = run(DB::load(DBOptions{}, dir.file("t.db")));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(run(testing::holds_pattern(*again, (*ids)[0], 300)), true);
  EXPECT_EQ(run(testing::holds_pattern(*again, (*ids)[1], 70000)), true);
}

// A maintenance job that holds the database until the test opens its gate.
struct Gate {
  std::atomic<bool> entered{false};
  klib::CycleNotifier open;  // closed to let the job end
};

klib::Future<DBResult<void>> wait_at_gate(std::shared_ptr<DB>, std::shared_ptr<void> payload) {
  auto* gate = static_cast<Gate*>(payload.get());
  auto listener = gate->open.listen();
  gate->entered = true;
  if (listener) {
    while (co_await klib::CycleNotifier::wait_next(*listener)) {
    }
  }
  co_return DBResult<void>{};
}

// The last handle goes while the maintenance task holds the database in a job; by then most of the file is
// free, so the task would compact it next.
class HeldCloseTest : public ClockedTest {
 protected:
  void SetUp() override {
    create(DBOptions{});
    // Idle cleaning waits out its delay, the maintenance task its pause after the creation's sync.
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
    db->core().add_maintain_job({1, kBytesListCompactJob, gate, &wait_at_gate});
    auto ids = run(testing::create_pattern_boxes(db, std::vector<uint64_t>(40, 40000)));
    ASSERT_TRUE(ids) << ids.error().message();
    ASSERT_TRUE(run(db->flush()));
    ASSERT_TRUE(eventually([&] {
      clock->advance(kMaintainPauseMs);
      return gate->entered.load();
    }));
    ASSERT_TRUE(run(testing::remove_pattern_boxes(db, std::vector<uint32_t>(ids->begin(), ids->begin() + 30))));
    ASSERT_TRUE(run(db->flush()));
    for (size_t i = 30; i < ids->size(); ++i) kept[(*ids)[i]] = 40000;
    // A commit that only the closing flush writes.
    auto last = run(testing::create_pattern_boxes(db, {300}));
    ASSERT_TRUE(last) << last.error().message();
    kept[(*last)[0]] = 300;
    sleepers_while_held = clock->sleepers();
  }
  void TearDown() override {
    gate->open.close();
    ClockedTest::TearDown();
  }

  klib::Task<DBResult<std::shared_ptr<DB>>> reopen() {
    DBOptions options;
    options.clock = clock;
    return klib::AppRuntime::spawn(DB::load(options, dir.file("t.db")));
  }
  // The reopen waits on the clock for the release.
  bool reopen_waits() {
    return eventually([&] { return clock->sleepers() == sleepers_while_held + 1; });
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::map<uint32_t, uint64_t> kept;
  int sleepers_while_held = 0;
};

TEST_F(HeldCloseTest, AReopenWaitsForTheReleaseAndFindsEveryCommit) {
  db.reset();
  auto again = reopen();
  ASSERT_TRUE(reopen_waits());
  gate->open.close();
  auto loaded = run(std::move(again));
  ASSERT_TRUE(loaded) << loaded.error().message();
  db = std::move(*loaded);
  for (auto [id, len] : kept) EXPECT_EQ(run(testing::holds_pattern(db, id, len)), true) << "box " << id;
  // The task let the database go without compacting it once its users were gone.
  FreeMeasure m = measure(*db);
  EXPECT_GE(double(m.free), 0.6 * double(m.total));
}

TEST_F(HeldCloseTest, AReleaseThatTakesTooLongLeavesTheFileLockToRefuse) {
  db.reset();
  auto again = reopen();
  ASSERT_TRUE(reopen_waits());
  clock->advance(kReleaseWaitMs);
  auto refused = run(std::move(again));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DBErrorKind::ResOccupied);
  gate->open.close();
  auto later = run(reopen());
  ASSERT_TRUE(later) << later.error().message();
}

TEST_F(HeldCloseTest, AnOpenWhileAHandleIsHeldFailsAtOnce) {
  auto second = run(reopen());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), DBErrorKind::ResOccupied);
}

TEST(MaintainFiguresTest, RatioClampsAndUsedPadding) {
  struct RatioCase {
    std::optional<float> in;
    double want;
  } ratios[] = {{1.5f, 0.9}, {0.05f, 0.1}, {std::nullopt, 0.5}, {NAN, 0.1}, {0.6f, double(0.6f)}};
  for (const RatioCase& c : ratios) EXPECT_EQ(maintain_ratio(c.in), c.want);

  struct PadCase {
    uint64_t used, want;
  } pads[] = {
      {0, 0}, {64, 64}, {100, 128}, {511, 512}, {100000, 131072}, {5u << 21, 5u << 21}, {(5u << 21) + 1, 6u << 21}};
  for (const PadCase& c : pads) EXPECT_EQ(pad_used(c.used), c.want) << c.used;
}

// Boxes of mixed sizes, three in four then removed, so that well over 60 % of the file is free space with
// live chunks spread up to its end.
class MaintainTest : public ::testing::Test {
 protected:
  void SetUp() override { open(DB::create(options(), dir.file("m.db"))); }

  // The time limit runs on a clock that moves only when a test says so.
  DBOptions options() {
    DBOptions o = quiet_options();
    o.clock = clock;
    return o;
  }

  void open(klib::Future<DBResult<std::shared_ptr<DB>>> f) {
    auto opened = run(std::move(f));
    ASSERT_TRUE(opened) << opened.error().message();
    db = std::move(*opened);
  }

  void fill_and_remove() {
    const uint64_t sizes[] = {64, 300, 5000, 40000, 300000};
    std::vector<uint64_t> lens;
    for (int i = 0; i < 60; ++i) lens.push_back(sizes[i % 5]);
    auto ids = run(testing::create_pattern_boxes(db, lens));
    ASSERT_TRUE(ids) << ids.error().message();
    std::vector<uint32_t> gone;
    for (size_t i = 0; i < ids->size(); ++i) {
      if ((i / 5) % 4 != 3) {
        gone.push_back((*ids)[i]);
      } else {
        kept[(*ids)[i]] = lens[i];
      }
    }
    ASSERT_TRUE(run(testing::remove_pattern_boxes(db, gone)));
    ASSERT_TRUE(run(db->flush()));
  }

  void expect_kept_intact() {
    for (auto [id, len] : kept) EXPECT_EQ(run(testing::holds_pattern(db, id, len)), true) << "box " << id;
    EXPECT_EQ(testing::check_chunk_space(*db), "");
  }

  testing::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<DB> db;
  std::map<uint32_t, uint64_t> kept;
};

TEST_F(MaintainTest, ShrinksAMostlyFreeFileMovingChunksOnlyDown) {
  fill_and_remove();
  FreeMeasure before = measure(*db);
  ASSERT_GE(double(before.free), 0.6 * double(before.total));
  uint64_t len_before = file_len(*db);
  auto used_before = used_chunks(*db);

  auto freed = run(db->maintain());
  ASSERT_TRUE(freed) << freed.error().message();
  EXPECT_GT(*freed, 0u);
  EXPECT_EQ(file_len(*db), len_before - *freed);
  FreeMeasure after = measure(*db);
  EXPECT_EQ(after.used, before.used);
  EXPECT_LT(double(after.free), 0.6 * double(after.total));
  for (auto [idx, pos] : used_chunks(*db)) {
    if (used_before.contains(idx)) {
      EXPECT_LE(pos, used_before[idx]) << "chunk " << idx << " moved up";
    }
  }
  expect_kept_intact();

  db.reset();
  open(DB::load(options(), dir.file("m.db")));
  EXPECT_EQ(file_len(*db), len_before - *freed);
  expect_kept_intact();
}

// A run cut short by its limits leaves a file that loads with every box intact; a later run does the rest.
// Compacting the fixture's file takes six passes, the last three of which only move chunks.
struct LimitCase {
  const char* name;
  std::optional<uint64_t> budget;
  std::optional<std::chrono::milliseconds> time_limit;
  bool work_left;
};

class MaintainLimitTest : public MaintainTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MaintainLimitTest, ACutShortRunLeavesALoadableFileAndALaterRunFinishes) {
  const LimitCase& c = GetParam();
  fill_and_remove();
  uint64_t len_before = file_len(*db);
  auto first = run(db->maintain(c.budget, c.time_limit));
  ASSERT_TRUE(first) << first.error().message();
  expect_kept_intact();

  db.reset();
  open(DB::load(options(), dir.file("m.db")));
  EXPECT_EQ(file_len(*db), len_before - *first);
  expect_kept_intact();

  // Left work shows as chunks that a later run still moves down.
  auto positions = used_chunks(*db);
  auto rest = run(db->maintain());
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(used_chunks(*db) != positions, c.work_left);
  FreeMeasure after = measure(*db);
  EXPECT_LT(double(after.free), 0.6 * double(after.total));
  expect_kept_intact();

  positions = used_chunks(*db);
  auto none = run(db->maintain());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(used_chunks(*db), positions);
}

INSTANTIATE_TEST_SUITE_P(Limits, MaintainLimitTest,
                         ::testing::Values(
                             // Two passes run whatever the clock says; no third starts past the deadline.
                             LimitCase{"DeadlinePassed", std::nullopt, std::chrono::milliseconds(0), true},
                             // The budget is tested before each move: one move, then none.
                             LimitCase{"OneByteBudget", 1, std::nullopt, true},
                             // The clock does not move during the run, so a deadline 1 ms away is never reached.
                             LimitCase{"DeadlineNotReached", std::nullopt, std::chrono::milliseconds(1), false}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(MaintainTest, ABudgetOfOneByteStillMakesTheFirstMove) {
  fill_and_remove();
  auto used_before = used_chunks(*db);
  auto freed = run(db->maintain(1));
  ASSERT_TRUE(freed) << freed.error().message();
  int moved = 0;
  for (auto [idx, pos] : used_chunks(*db)) moved += used_before.contains(idx) && pos != used_before[idx];
  EXPECT_EQ(moved, 1);
  expect_kept_intact();
}

TEST_F(MaintainTest, AFileWithNothingToMoveFreesNothing) {
  auto freed = run(db->maintain());
  ASSERT_TRUE(freed) << freed.error().message();
  EXPECT_EQ(*freed, 0u);
  EXPECT_EQ(testing::check_chunk_space(*db), "");
}

TEST_F(MaintainTest, ADirtyDatabaseRefuses) {
  db->core().set_dirty();
  auto freed = run(db->maintain());
  ASSERT_FALSE(freed);
  EXPECT_EQ(freed.error().kind(), DBErrorKind::DBDataDirty);
}

class MaintenanceTaskTest : public ClockedTest {
 protected:
  void SetUp() override {
    DBOptions options = quiet_options();
    options.maintain_free_ratio = 0.6f;
    create(options);
  }
  // Lets the task's 300 ms pauses pass until `pred` holds.
  template <class Pred>
  bool settles(Pred pred) {
    return eventually([&] {
      clock->advance(kMaintainPauseMs);
      return pred();
    });
  }
};

TEST_F(MaintenanceTaskTest, CompactsAfterASyncLeavesTheFileMostlyFree) {
  auto ids = run(testing::create_pattern_boxes(db, std::vector<uint64_t>(40, 40000)));
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_TRUE(run(db->flush()));
  uint64_t full = file_len(*db);
  std::vector<uint32_t> gone(ids->begin(), ids->begin() + 30);
  ASSERT_TRUE(run(testing::remove_pattern_boxes(db, gone)));
  ASSERT_TRUE(run(db->flush()));
  EXPECT_TRUE(settles([&] { return file_len(*db) < full / 2; })) << file_len(*db) << " of " << full;
  for (size_t i = 30; i < ids->size(); ++i) EXPECT_EQ(run(testing::holds_pattern(db, (*ids)[i], 40000)), true);
}

struct JobRuns {
  std::atomic<int> runs{0};
};

klib::Future<DBResult<void>> count_run(std::shared_ptr<DB>, std::shared_ptr<void> payload) {
  static_cast<JobRuns*>(payload.get())->runs++;
  co_return DBResult<void>{};
}

TEST_F(MaintenanceTaskTest, RunsEachQueuedJobOnceAfterTheNextSync) {
  auto runs = std::make_shared<JobRuns>();
  MaintainJob job{7, kBytesListCompactJob, runs, &count_run};
  db->core().add_maintain_job(job);
  db->core().add_maintain_job(job);
  ASSERT_TRUE(run(db->flush()));
  ASSERT_TRUE(settles([&] { return runs->runs == 1; }));
  // Back to waiting for the next sync, with the set empty.
  ASSERT_TRUE(settles([&] { return clock->sleepers() == 0; }));
  EXPECT_EQ(runs->runs, 1);
  db->core().add_maintain_job(job);
  ASSERT_TRUE(run(db->flush()));
  EXPECT_TRUE(settles([&] { return runs->runs == 2; }));
}

}  // namespace
}  // namespace kdb
