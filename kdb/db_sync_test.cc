#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kdb/db_context/db_context.h"
#include "kdb/db_core.h"
#include "kdb/db_storage/file_head.h"
#include "kdb/db_storage/storage_manager/head_record.h"
#include "kdb/db_utils/le.h"

#include "kdb/db.h"
#include "kdb/testing/committer.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::Committer;
using testing::DbState;
using testing::run;

// The first box of a test: boxes 0 and 1 are the schema's.
constexpr uint32_t kBox = testing::kFirstFreeBox;

std::vector<uint8_t> pattern(uint32_t seed, size_t len) {
  std::vector<uint8_t> out(len);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return out;
}

// The file as a crash between the two flushes of a sync's second safe write leaves it: the selector still on
// the sync's first safe write, which names its undo records and its head record.
std::vector<uint8_t> with_selector_flipped(std::vector<uint8_t> image) {
  image[kSafeMetaPos + SafeMetaPart::kSize] ^= 1;
  return image;
}

SafeMetaPart current_safe_meta(const std::vector<uint8_t>& image) {
  auto head = load_file_head(image, DBOptions{}, "x.db");
  EXPECT_TRUE(head) << head.error().message();
  return head ? head->safe_meta.current() : SafeMetaPart{};
}

HeadRecord head_record_of(const std::vector<uint8_t>& image) {
  testing::FaultFileSystem files;
  files.set_contents("r.db", image);
  auto file = FileStorage::open("r.db", files);
  auto content = read_head_chain(*file, current_safe_meta(image).head.head_record_pos);
  EXPECT_TRUE(content);
  auto record = HeadRecord::decode(content.value_or(std::vector<uint8_t>{}));
  EXPECT_TRUE(record);
  return record.value_or(HeadRecord{});
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = run(DB::create(testing::quiet_options(), kPath, fs));
    ASSERT_TRUE(created) << created.error().message();
    db = std::move(*created);
    ASSERT_TRUE(Committer(*db).sync());
  }

  std::shared_ptr<DB> reopen() {
    db.reset();
    auto loaded = run(DB::load(testing::quiet_options(), kPath, fs));
    EXPECT_TRUE(loaded) << loaded.error().message();
    db = loaded.value_or(nullptr);
    return db;
  }

  static void expect_loads_as(const std::vector<uint8_t>& image, const DbState& want) {
    auto state = testing::load_image(image);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(*state, want);
  }

  static constexpr const char* kPath = "sync.db";
  testing::FaultFileSystem fs;
  std::shared_ptr<DB> db;
};

TEST_F(SyncTest, SyncedBoxesLoadBack) {
  Committer c(*db);
  auto a = c.create(0);
  c.write(a, 0, pattern(1, 1000));
  auto b = c.create(0);
  c.write(b, 0, pattern(2, 70000));
  c.set_data_type(b, DBBoxDataType::Binary);
  ASSERT_TRUE(c.sync());
  DbState before = testing::snapshot(*db);
  EXPECT_EQ(before.at(kBox).bytes, pattern(1, 1000));
  EXPECT_EQ(before.at(kBox + 1).data_type, uint16_t(DBBoxDataType::Binary));

  reopen();
  EXPECT_EQ(testing::snapshot(*db), before);
  EXPECT_EQ(testing::check_chunk_space(*db), "");
}

// A sync after a completed one finds the file as it would leave it: no write, no flush.
TEST_F(SyncTest, ASyncWithNothingToWriteLeavesTheFileAlone) {
  int flushes = fs.flush_count(kPath);
  std::vector<uint8_t> file = fs.contents(kPath);
  ASSERT_TRUE(Committer(*db).sync());
  EXPECT_EQ(fs.flush_count(kPath), flushes);
  EXPECT_EQ(fs.contents(kPath), file);
  auto head = load_file_head(file, DBOptions{}, kPath);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->safe_meta.current().cache_write.len, 0u);
  EXPECT_EQ(head->safe_meta.current().bak.len, 0u);
  EXPECT_EQ(head->safe_meta.current().head.head_record_pos, 0u);

  // A change of a data type alone still makes both safe writes, each flushed twice.
  Committer c(*db);
  c.set_data_type(c.create(0), DBBoxDataType::Binary);
  ASSERT_TRUE(c.sync());
  EXPECT_EQ(fs.flush_count(kPath), flushes + 4);
}

// Growing the file costs no flush of its own: the sync's first flush makes the new length durable with the
// records written into it.
TEST_F(SyncTest, ASyncThatGrowsTheFileFlushesFourTimes) {
  const size_t len_before = fs.contents(kPath).size();
  const int flushes = fs.flush_count(kPath);
  Committer c(*db);
  c.write(c.create(0), 0, pattern(4, 1 << 20));
  ASSERT_TRUE(c.sync());
  EXPECT_GT(fs.contents(kPath).size(), len_before + (1 << 20));
  EXPECT_EQ(fs.flush_count(kPath), flushes + 4);
  DbState synced = testing::snapshot(*db);
  reopen();
  EXPECT_EQ(testing::snapshot(*db), synced);
}

// A commit that writes back bytes the file already holds (a block of which one row changed) has the sync
// write only the pages that differ, and every byte past the old end, also in a page cut by it whose stored
// part did not change.
TEST_F(SyncTest, PagesRewrittenUnchangedAreNotWrittenAgain) {
  Committer c(*db);
  auto box = c.create(0);
  std::vector<uint8_t> bytes = pattern(3, 12000);
  c.write(box, 0, std::span(bytes).first(11000));  // not a multiple of the page size: the last page is cut
  ASSERT_TRUE(c.sync());

  bytes[5000] ^= 0xFF;
  uint64_t written = fs.bytes_written(kPath);
  c.write(box, 0, bytes);
  ASSERT_TRUE(c.sync());
  // The changed page, the cut page and the 1000 new bytes, the records and the safe writes; the 11000 bytes
  // rewritten before.
  EXPECT_LT(fs.bytes_written(kPath) - written, 4000u);
  EXPECT_EQ(testing::snapshot(*db).at(kBox).bytes, bytes);
  reopen();
  EXPECT_EQ(testing::snapshot(*db).at(kBox).bytes, bytes);
  EXPECT_EQ(testing::check_chunk_space(*db), "");
}

// The in-place writes take a box's cached pages by position, whether they cover one stretch of the box or
// lie scattered over it (a few pages of a large box), and each reaches its place, the first and the last
// page of the box included.
TEST_F(SyncTest, ScatteredAndAdjacentPagesAllReachTheirPlace) {
  constexpr size_t kLen = 1 << 20;
  std::vector<uint8_t> bytes = pattern(4, kLen);
  {
    Committer c(*db);
    c.write(c.create(0), 0, bytes);
    ASSERT_TRUE(c.sync());
  }

  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> writes;  // (position, length)
  };
  const Case cases[] = {
      {"scattered", {{0, 1}, {kLen - 1, 1}, {300'000, 3}, {77'777, 200}, {kLen / 2, 1}}},
      {"one stretch", {{4000, 9000}, {13'000, 129}, {3999, 1}}},
      {"a stretch and a far page", {{kLen - 20'000, 20'000}, {10, 1}}},
  };
  uint32_t seed = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Committer c(*db);
    auto box = c.open(kBox);
    for (auto [pos, len] : k.writes) {
      auto data = pattern(seed++, len);
      std::copy(data.begin(), data.end(), bytes.begin() + static_cast<ptrdiff_t>(pos));
      c.write(box, pos, data);
    }
    ASSERT_TRUE(c.sync());
    reopen();
    ASSERT_EQ(testing::snapshot(*db).at(kBox).bytes, bytes);
  }
}

// A database with a few boxes of several sizes, synced.
class CrashTest : public SyncTest {
 protected:
  static constexpr size_t kSizes[] = {40, 300, 1000, 5000, 12000};

  void SetUp() override {
    SyncTest::SetUp();
    Committer c(*db);
    for (uint32_t i = 0; i < std::size(kSizes); ++i) {
      auto box = c.create(0);
      c.write(box, 0, pattern(i, kSizes[i]));
    }
    ASSERT_TRUE(c.sync());
  }

  // Syncs while recording every moment a crash could happen; each image a crash could leave must load as
  // the state before or the state after the sync, and both must be seen.
  void expect_crash_safe(uint64_t seed, size_t random_per_point = 2, bool changes = true) {
    DbState after = testing::snapshot(*db);
    std::vector<testing::CrashPoint> points;
    {
      testing::CrashRecorder recorder(fs, kPath);
      auto synced = Committer(*db).sync();
      ASSERT_TRUE(synced) << synced.error().message();
      points = recorder.points();
    }
    size_t images = 0, at_before = 0;
    testing::for_each_crash_image(points, seed, random_per_point, [&](const std::vector<uint8_t>& image) {
      auto state = testing::load_image(image);
      ASSERT_TRUE(state) << state.error().message();
      ++images;
      if (*state == before) {
        ++at_before;
      } else {
        EXPECT_EQ(*state, after) << "image " << images;
      }
    });
    EXPECT_GT(at_before, 0u);
    if (changes) {
      EXPECT_LT(at_before, images);
    }
    before = after;
  }

  DbState before;
};

TEST_F(CrashTest, EveryCrashDuringASyncLoadsBeforeOrAfterIt) {
  before = testing::snapshot(*db);
  Committer c(*db);
  auto small = c.open(kBox + 0), medium = c.open(kBox + 2), big = c.open(kBox + 4);
  // A few bytes in one page, a whole page, a page straddling two chunks, growth within and across size
  // classes, a shrink, a new data type, a new box and a removed one.
  c.write(small, 3, std::vector<uint8_t>{1, 2, 3});
  c.write(medium, 128, std::vector<uint8_t>(128, 0x5A));
  c.write(medium, 500, pattern(9, 30));
  c.write(big, 12000, pattern(10, 9000));
  c.write(c.open(kBox + 1), 300, pattern(11, 300));
  c.resize(c.open(kBox + 3), 700);
  c.set_data_type(medium, DBBoxDataType::BytesList);
  c.write(c.create(0), 0, pattern(12, 2500));
  ASSERT_TRUE(c.remove(small));
  expect_crash_safe(1, 1);

  // A second sync on top: the state it starts from is the first one's result.
  c.write(big, 15000, pattern(13, 6000));
  expect_crash_safe(2, 1);
}

// The undo capture walks a box's cached pages in the cache's order, far from the file's: over a box of
// hundreds of pages, changed pages, pages rewritten unchanged and a page cut by the stored length (with
// growth behind it) each bring back their own stored bytes on a replay.
TEST_F(CrashTest, TheUndoCaptureBringsBackEveryPageOfALargeBox) {
  Committer c(*db);
  auto box = c.create(0);
  std::vector<uint8_t> bytes = pattern(20, 50'000);
  c.write(box, 0, bytes);
  ASSERT_TRUE(c.sync());
  before = testing::snapshot(*db);

  for (size_t pos = 0; pos < 40'000; pos += 640) c.write(box, pos, pattern(uint32_t(pos), 200));
  c.write(box, 41'000, std::span(bytes).subspan(41'000, 4096));  // rewritten unchanged
  c.write(box, 49'990, pattern(21, 3000));                       // across the stored end
  expect_crash_safe(5, 1);
}

TEST_F(CrashTest, CrashWhileTheChunkTableMovesLoadsBeforeOrAfter) {
  before = testing::snapshot(*db);
  Committer c(*db);
  // Enough new chunks that the table outgrows its region and the chunks behind it move.
  for (uint32_t i = 0; i < 40; ++i) c.write(c.create(0), 0, pattern(100 + i, 100));
  c.write(c.open(kBox + 2), 0, pattern(99, 1000));
  size_t entries = db->core().storage_lock().try_lock().value()->chunk_table().size();
  ASSERT_GT(entries * kChunkRecordSize, 1024u - 105);
  expect_crash_safe(3);
  auto sm = db->core().storage_lock().try_lock();
  EXPECT_GT((*sm)->head().table_end, 1024u);
}

// The box-info list's chunks sit right behind the table; when the table's move takes them, the list's
// changed pages must still go to the list.
TEST_F(CrashTest, TheBoxInfoListFollowsAMoveOfItsChunks) {
  before = testing::snapshot(*db);
  {
    // Entries without a chunk push the table past its region without touching any box or the list.
    auto sm = db->core().storage_lock().try_lock();
    while ((*sm)->table_fits()) ASSERT_TRUE((*sm)->alloc_piece(0));
  }
  Committer c(*db);
  // Removing a box changes the list's head and a slot, in its first chunk.
  ASSERT_TRUE(c.remove(c.open(kBox + 0)));
  c.set_data_type(c.open(kBox + 2), DBBoxDataType::ClusterList);
  c.write(c.open(kBox + 1), 0, pattern(50, 300));
  expect_crash_safe(4);
  db.reset();
  expect_loads_as(fs.contents(kPath), before);
}

// Random commits over several syncs, each checked against a model of the boxes that the test keeps itself.
TEST_F(CrashTest, RandomSyncsMatchAModel) {
  // The schema's boxes are left alone.
  DbState model = testing::snapshot(*db);
  model.erase(model.lower_bound(kBox), model.end());
  for (uint32_t i = 0; i < std::size(kSizes); ++i) model[kBox + i] = {0, pattern(i, kSizes[i])};
  ASSERT_EQ(testing::snapshot(*db), model);
  before = model;
  std::mt19937_64 rng(77);
  auto any_box = [&] {
    auto first = model.lower_bound(kBox);
    return std::next(first, rng() % std::distance(first, model.end()))->first;
  };
  for (int sync = 0; sync < 8; ++sync) {
    Committer c(*db);
    for (int op = 0; op < 10; ++op) {
      switch (rng() % 5) {
        case 0: {
          auto box = c.create(0);
          uint32_t id = (*box->try_lock())->id;
          model[id] = {0, pattern(uint32_t(rng()), rng() % 3000)};
          c.write(box, 0, model[id].bytes);
          break;
        }
        case 1:
          if (model.size() > kBox + 2) {
            uint32_t id = any_box();
            ASSERT_TRUE(c.remove(c.open(id)));
            model.erase(id);
            break;
          }
          [[fallthrough]];
        case 2: {
          uint32_t id = any_box();
          auto& bytes = model[id].bytes;
          bytes.resize(bytes.size() / (1 + rng() % 4));
          c.resize(c.open(id), bytes.size());
          break;
        }
        case 3: {
          uint32_t id = any_box();
          model[id].data_type = uint16_t(1 + rng() % 10);
          c.set_data_type(c.open(id), DBBoxDataType(model[id].data_type));
          break;
        }
        default: {
          // Overwrites inside the box and appends at its end.
          uint32_t id = any_box();
          auto& bytes = model[id].bytes;
          uint64_t pos = rng() % (bytes.size() + 1);
          auto data = pattern(uint32_t(rng()), rng() % 3000);
          bytes.resize(std::max(bytes.size(), pos + data.size()));
          std::copy(data.begin(), data.end(), bytes.begin() + pos);
          c.write(c.open(id), pos, data);
        }
      }
    }
    ASSERT_EQ(testing::snapshot(*db), model);
    expect_crash_safe(100 + sync, 2);
    if (sync % 2 == 1) {
      reopen();
      ASSERT_EQ(testing::snapshot(*db), model);
    }
  }
}

// However full the table's region is when a sync starts, whatever the sync allocates (backup pieces, the
// head record's own chunks) that pushes the table past it is moved and logged before the first safe write.
TEST_F(CrashTest, TableGrowthDuringTheSyncIsAlwaysLogged) {
  db.reset();
  const std::vector<uint8_t> base = fs.contents(kPath);
  for (uint32_t spare = 0; spare < 12; ++spare) {
    SCOPED_TRACE(spare);
    db.reset();
    fs.set_contents(kPath, base);
    reopen();
    Committer c(*db);
    // No free chunk of the smallest class is left: what the sync takes of it comes from splits, which add
    // entries to the table.
    while (!db->core().storage_lock().try_lock().value()->free_set(0).empty()) {
      c.write(c.create(40), 0, pattern(spare, 40));
    }
    ASSERT_TRUE(c.sync());
    before = testing::snapshot(*db);
    {
      auto sm = db->core().storage_lock().try_lock();
      auto room = [&] { return ((*sm)->head().table_end - (*sm)->head().table_pos) / kChunkRecordSize; };
      while ((*sm)->chunk_table().size() + spare < room()) ASSERT_TRUE((*sm)->alloc_piece(0));
    }
    c.write(c.open(kBox + 1), 0, pattern(60 + spare, 300));
    c.write(c.open(kBox + 3), 4000, pattern(70 + spare, 1000));
    expect_crash_safe(200 + spare, 1);
  }
}

// The head record's own chunks can push the table past its region: with no free chunk of their class left,
// taking them splits a larger one into new entries. Those moves are logged too, before the first safe write.
TEST_F(CrashTest, TheHeadRecordsOwnChunksCanMoveTheTable) {
  before = testing::snapshot(*db);
  {
    auto sm = db->core().storage_lock().try_lock();
    // Unlinked chunks of the running sync hold every free 64-byte chunk; they are freed by the sync.
    while (!(*sm)->free_set(0).empty()) ASSERT_TRUE((*sm)->alloc_backup_piece(64));
    auto room = ((*sm)->head().table_end - (*sm)->head().table_pos) / kChunkRecordSize;
    while ((*sm)->chunk_table().size() < room) ASSERT_TRUE((*sm)->alloc_piece(0));
    ASSERT_TRUE((*sm)->table_fits());
  }
  // No box changes: an undo record would take its chunks, and so move the table, before the head record.
  uint32_t table_end = db->core().storage_lock().try_lock().value()->head().table_end;
  expect_crash_safe(300, 2, /*changes=*/false);
  EXPECT_GT(db->core().storage_lock().try_lock().value()->head().table_end, table_end);
}

// A sync that changes no head pointer logs its table changes with a kind-0 head record; once a load has
// applied it, no head record position is left behind.
TEST_F(CrashTest, AKindZeroHeadRecordLeavesNoPosition) {
  before = testing::snapshot(*db);
  Committer c(*db);
  c.write(c.open(kBox + 3), 10, pattern(30, 100));
  ASSERT_TRUE(c.sync());
  db.reset();
  auto replay = with_selector_flipped(fs.contents(kPath));
  EXPECT_FALSE(head_record_of(replay).saved.has_value());
  fs.set_contents(kPath, replay);
  reopen();
  EXPECT_EQ(testing::snapshot(*db), before);
  auto sm = db->core().storage_lock().try_lock();
  EXPECT_EQ((*sm)->head().head_record_pos, 0u);
  EXPECT_EQ((*sm)->saved_head().head_record_pos, 0u);
  EXPECT_TRUE((*sm)->rearrange_chunks());
}

// A failing length change or flush ends the sync with the system's error; the database left in the page
// cache, and the one on the disk, load as the state before or after the sync.
TEST_F(CrashTest, IoFailuresDuringASyncLeaveAReloadableFile) {
  db.reset();
  const std::vector<uint8_t> base = fs.contents(kPath);
  struct Fault {
    const char* name;
    int testing::Faults::*count;
    int testing::Faults::*delay;
    std::errc error;
  };
  using F = testing::Faults;
  const Fault faults[] = {
      {"ENOSPC reserving blocks", &F::reserve_no_space, &F::grow_delay, std::errc::no_space_on_device},
      {"EIO from ftruncate", &F::set_length_fail, &F::grow_delay, std::errc::io_error},
      {"ENOSPC from ftruncate", &F::set_length_fail, &F::grow_delay, std::errc::no_space_on_device},
      {"EIO from msync", &F::sync_map_fail, &F::sync_map_delay, std::errc::io_error},
      {"EIO from fsync", &F::sync_data_fail, &F::sync_data_delay, std::errc::io_error},
      {"ENOSPC from fsync", &F::sync_data_fail, &F::sync_data_delay, std::errc::no_space_on_device},
      // A failed write is reported by the flush after it.
      {"EIO from a write", &F::write_fail, &F::write_delay, std::errc::io_error},
  };
  for (const Fault& f : faults) {
    for (int delay = 0;; ++delay) {
      SCOPED_TRACE(fmt::format("{}, {} calls before", f.name, delay));
      db.reset();
      fs.set_contents(kPath, base);
      reopen();
      before = testing::snapshot(*db);
      Committer c(*db);
      c.write(c.open(kBox + 1), 0, pattern(40, 300));
      c.write(c.open(kBox + 4), 12000, pattern(41, 100000));  // the file grows during the sync
      c.write(c.create(0), 0, pattern(42, 3000));
      DbState after = testing::snapshot(*db);

      fs.faults = {};
      fs.faults.error = f.error;
      fs.faults.*f.count = 1;
      fs.faults.*f.delay = delay;
      auto synced = c.sync();
      bool fired = fs.faults.*f.count == 0;
      fs.faults = {};
      if (!fired) {
        ASSERT_TRUE(synced) << synced.error().message();
        break;
      }
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error().kind(), DBErrorKind::Err);
      const GeneralError* general = std::get<const GeneralError*>(synced.error().source());
      EXPECT_EQ(general->os_error(), std::make_error_code(f.error)) << synced.error().message();
      EXPECT_TRUE(db->dirty());
      db.reset();
      for (const auto& image : {fs.contents(kPath), fs.durable(kPath)}) {
        auto state = testing::load_image(image);
        ASSERT_TRUE(state) << state.error().message();
        if (*state != before) {
          EXPECT_EQ(*state, after);
        }
      }
    }
  }
}

// Files left by one interrupted sync: `after` is the file once the sync completed; `replay` the same file
// with the selector byte still on the sync's first safe write, as a crash between the two flushes of the
// second safe write leaves it. Loading `replay` repairs the file back to `before`.
class RecoveryTest : public CrashTest {
 protected:
  void SetUp() override {
    CrashTest::SetUp();
    before = testing::snapshot(*db);
    Committer c(*db);
    c.write(c.open(kBox + 2), 100, pattern(20, 700));
    c.write(c.open(kBox + 4), 6000, pattern(21, 6000));
    c.resize(c.open(kBox + 3), 100);
    for (uint32_t i = 0; i < 3; ++i) c.write(c.create(0), 0, pattern(22 + i, 200));
    after = testing::snapshot(*db);
    ASSERT_TRUE(c.sync());
    db.reset();
    after_image = fs.contents(kPath);
    replay_image = with_selector_flipped(after_image);
    in_progress = current_safe_meta(replay_image);
    ASSERT_NE(in_progress.head.head_record_pos, 0u);
    ASSERT_NE(in_progress.cache_write.len, 0u);
    ASSERT_NE(in_progress.bak.len, 0u);
  }

  uint64_t backup_pos(uint8_t index) { return head_record_of(replay_image).bak_list.at(index).positions.at(0); }

  void expect_load_error(const std::vector<uint8_t>& image, DBErrorKind kind, std::string_view text) {
    auto state = testing::load_image(image);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), kind) << state.error().message();
    if (!text.empty()) {
      EXPECT_EQ(state.error().text(), text) << state.error().message();
    }
  }

  DbState after;
  std::vector<uint8_t> after_image, replay_image;
  SafeMetaPart in_progress;
};

TEST_F(RecoveryTest, TheSelectorChoosesTheCopy) {
  expect_loads_as(after_image, after);
  expect_loads_as(replay_image, before);
}

TEST_F(RecoveryTest, ReplayEndsWithACleanSafeMeta) {
  fs.set_contents(kPath, replay_image);
  reopen();
  EXPECT_EQ(testing::snapshot(*db), before);
  {
    auto sm = db->core().storage_lock().try_lock();
    EXPECT_EQ((*sm)->head().head_record_pos, 0u);
    EXPECT_EQ((*sm)->saved_head(), (*sm)->head());
    EXPECT_TRUE((*sm)->bak_list().empty());
    // Nothing of the interrupted sync is left pending, so compaction may run.
    EXPECT_TRUE((*sm)->truncate_free_tail());
    EXPECT_TRUE((*sm)->rearrange_chunks());
  }
  db.reset();
  // The repair is durable, and the safe meta no longer names the undo records.
  auto head = load_file_head(fs.durable(kPath), DBOptions{}, kPath);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->safe_meta.current().cache_write.len, 0u);
  EXPECT_EQ(head->safe_meta.current().bak.len, 0u);
  EXPECT_EQ(head->safe_meta.current().head.head_record_pos, 0u);
  expect_loads_as(fs.durable(kPath), before);
}

TEST_F(RecoveryTest, ACrashDuringRecoveryLoadsTheSameState) {
  fs.set_contents(kPath, replay_image);
  std::vector<testing::CrashPoint> points;
  {
    testing::CrashRecorder recorder(fs, kPath);
    reopen();
    points = recorder.points();
  }
  ASSERT_FALSE(points.empty());
  testing::for_each_crash_image(points, 7, 2,
                                [&](const std::vector<uint8_t>& image) { expect_loads_as(image, before); });
}

// The chunks of the undo records and of the head record are free once the table is repaired. Writes into
// them after the load must not spoil a later repair.
TEST_F(RecoveryTest, ChunksOfTheReplayedRecordsCanBeReused) {
  fs.set_contents(kPath, replay_image);
  reopen();
  run([&]() -> klib::Future<void> {
    auto ctx = co_await DBStorageContext::lock(*db);
    // Every free chunk, largest first so that no split eats a smaller one, is taken and written over.
    for (int k = kChunkClasses - 1; k >= 0; --k) {
      uint64_t len = uint64_t(1) << class_exp_of(k);
      while (!ctx.storage().free_set(k).empty()) {
        auto box = co_await ctx.create_box_direct(len);
        EXPECT_TRUE(box);
        auto r = co_await ctx.write_box_direct(**box, 0, std::vector<uint8_t>(len, 0xAB));
        EXPECT_TRUE(r);
      }
    }
  }());
  // Every written page reached the disk, the sync that would have made the new boxes durable did not run
  // (closing would run it).
  auto crashed = fs.contents(kPath);
  db.reset();
  expect_loads_as(crashed, before);
}

TEST_F(RecoveryTest, DamagedRecoveryRecordsAreRefused) {
  const uint64_t head = in_progress.head.head_record_pos;
  const uint64_t table = in_progress.head.table_pos;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    DBErrorKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {"head record kind 2", [&](auto& f) { f[head + kHeadBlockHeader] = 2; }, DBErrorKind::CSSerializeErr, ""},
      {"head record chain past the file", [&](auto& f) { store_le(&f[head], uint32_t(f.size())); },
       DBErrorKind::CSSerializeErr, ""},
      {"head record position past the file",
       [&](auto& f) {
         for (int copy : {0, 1}) store_le(&f[kSafeMetaPos + copy * (SafeMetaPart::kSize + 1) + 34], uint64_t(f.size()));
       },
       DBErrorKind::CSSerializeErr, ""},
      {"cache-write tag 1", [&](auto& f) { f[backup_pos(in_progress.cache_write.bak_idx)] = 1; },
       DBErrorKind::UnmatchedMeta, "Unknown BakChunkType of DBCacheWrite: 1"},
      {"box-info type 1", [&](auto& f) { f[backup_pos(in_progress.bak.bak_idx)] = 1; }, DBErrorKind::UnmatchedMeta,
       "Unknown BakPieceType: 1"},
      {"undo record past its backup piece",
       [&](auto& f) {
         for (int copy : {0, 1}) store_le(&f[kSafeMetaPos + copy * (SafeMetaPart::kSize + 1) + 1], uint64_t(1) << 40);
       },
       DBErrorKind::DBDataErr, "undo record is longer than its backup piece"},
      {"undo record names a missing backup piece",
       [&](auto& f) {
         for (int copy : {0, 1}) f[kSafeMetaPos + copy * (SafeMetaPart::kSize + 1)] = 200;
       },
       DBErrorKind::DBDataErr, "undo record names a missing backup piece"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = replay_image;
    c.damage(image);
    expect_load_error(image, c.kind, c.text);
  }

  // The link checks, on the table as the completed sync left it.
  auto record = [&](std::vector<uint8_t>& f, uint32_t i) { return &f[table + uint64_t(i) * kChunkRecordSize]; };
  auto entry = [&](std::vector<uint8_t>& f, uint32_t i) {
    return decode_chunk_record(std::span<const uint8_t, kChunkRecordSize>(record(f, i), kChunkRecordSize));
  };
  auto done = load_file_head(after_image, DBOptions{}, kPath);
  uint32_t count = done->safe_meta.current().head.saved_table_size / kChunkRecordSize;
  std::vector<uint8_t> image = after_image;
  uint32_t linked = kNoChunk, linking = kNoChunk, other = kNoChunk, free_one = kNoChunk;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkEntry e = entry(image, i);
    if (e.is_free() && e.size_exp) free_one = i;
    if (e.is_free()) continue;
    if (e.next != kNoChunk && linked == kNoChunk) {
      linked = e.next;
      linking = i;
    } else if (e.next == kNoChunk && e.size_exp && i != linked) {
      other = i;
    }
  }
  ASSERT_NE(linked, kNoChunk);
  ASSERT_NE(other, kNoChunk);
  ASSERT_NE(free_one, kNoChunk);
  std::vector<uint8_t> conflicted = after_image;
  store_le(record(conflicted, other) + 1, linked);
  expect_load_error(conflicted, DBErrorKind::DBDataErr, "conflicted linked chunk");
  std::vector<uint8_t> to_free = after_image;
  store_le(record(to_free, linking) + 1, free_one);
  expect_load_error(to_free, DBErrorKind::DBDataErr, "free chunk is linked");
}

}  // namespace
}  // namespace kdb
