#include <gtest/gtest.h>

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

std::vector<uint8_t> pattern(uint32_t seed, size_t len) {
  std::vector<uint8_t> out(len);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return out;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = run(DB::create(DBOptions{}, kPath, fs));
    ASSERT_TRUE(created) << created.error().message();
    db = std::move(*created);
    ASSERT_TRUE(Committer(*db).sync());
  }

  std::shared_ptr<DB> reopen() {
    db.reset();
    auto loaded = run(DB::load(DBOptions{}, kPath, fs));
    EXPECT_TRUE(loaded) << loaded.error().message();
    db = loaded.value_or(nullptr);
    return db;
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
  EXPECT_EQ(before.at(0).bytes, pattern(1, 1000));
  EXPECT_EQ(before.at(1).data_type, uint16_t(DBBoxDataType::Binary));

  reopen();
  EXPECT_EQ(testing::snapshot(*db), before);
  EXPECT_EQ(testing::check_chunk_space(*db), "");
}

// A database with a few boxes of several sizes, synced.
class CrashTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    Committer c(*db);
    const size_t sizes[] = {40, 300, 1000, 5000, 40000};
    for (uint32_t i = 0; i < std::size(sizes); ++i) {
      auto box = c.create(0);
      c.write(box, 0, pattern(i, sizes[i]));
    }
    ASSERT_TRUE(c.sync());
  }

  // Syncs while recording every moment a crash could happen; each image a crash could leave must load as
  // the state before or the state after the sync, and both must be seen.
  void expect_crash_safe(uint64_t seed) {
    DbState after = testing::snapshot(*db);
    std::vector<testing::CrashPoint> points;
    {
      testing::CrashRecorder recorder(fs, kPath);
      auto synced = Committer(*db).sync();
      ASSERT_TRUE(synced) << synced.error().message();
      points = recorder.points();
    }
    size_t images = 0, at_before = 0;
    testing::for_each_crash_image(points, seed, 6, [&](const std::vector<uint8_t>& image) {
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
    EXPECT_LT(at_before, images);
    before = after;
  }

  DbState before;
};

TEST_F(CrashTest, EveryCrashDuringASyncLoadsBeforeOrAfterIt) {
  before = testing::snapshot(*db);
  Committer c(*db);
  auto small = c.open(0), medium = c.open(2), big = c.open(4);
  // A few bytes in one page, a whole page, a page straddling two chunks, growth within and across size
  // classes, a shrink, a new data type, a new box and a removed one.
  c.write(small, 3, std::vector<uint8_t>{1, 2, 3});
  c.write(medium, 128, std::vector<uint8_t>(128, 0x5A));
  c.write(medium, 500, pattern(9, 30));
  c.write(big, 40000, pattern(10, 9000));
  c.write(c.open(1), 300, pattern(11, 300));
  c.resize(c.open(3), 700);
  c.set_data_type(medium, DBBoxDataType::BytesList);
  c.write(c.create(0), 0, pattern(12, 2500));
  ASSERT_TRUE(c.remove(small));
  expect_crash_safe(1);

  // A second sync on top: the state it starts from is the first one's result.
  c.write(big, 0, pattern(13, 49000));
  expect_crash_safe(2);
}

TEST_F(CrashTest, CrashWhileTheChunkTableMovesLoadsBeforeOrAfter) {
  before = testing::snapshot(*db);
  Committer c(*db);
  // Enough new chunks that the table outgrows its region and the chunks behind it move.
  for (uint32_t i = 0; i < 40; ++i) c.write(c.create(0), 0, pattern(100 + i, 100));
  c.write(c.open(2), 0, pattern(99, 1000));
  size_t entries = db->storage_lock().try_lock().value()->chunk_table().size();
  ASSERT_GT(entries * kChunkRecordSize, 1024u - 105);
  expect_crash_safe(3);
  auto sm = db->storage_lock().try_lock();
  EXPECT_GT((*sm)->head().table_end, 1024u);
}

}  // namespace
}  // namespace kdb
