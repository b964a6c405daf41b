#include "kdb/db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_core.h"
#include "kdb/db_utils/le.h"
#include "kdb/testing/committer.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

class CreateTest : public testing::TestDB {};

TEST_F(CreateTest, NewFileHasItsHeadRootRecordAndTheSchemaBoxes) {
  Bytes file = file_bytes(dir.file("test.db"));
  ASSERT_GE(file.size(), 105u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xD3, 0xB9, 0x76, 0x00}));
  EXPECT_EQ(Bytes(file.begin() + 101, file.begin() + 105), (Bytes{0, 3, 6, 6}));
  auto loaded = load_file_head(file, DBOptions{}, "test.db");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->head.root_chunk, 0u);
  // Creation ends with a sync: its second safe write is current and names no undo record.
  const SafeMetaPart current = loaded->safe_meta.current();
  EXPECT_EQ(current.cache_write.len, 0u);
  EXPECT_EQ(current.bak.len, 0u);
  EXPECT_EQ(current.head.head_record_pos, 0u);

  auto sm = db->core().storage_lock().try_lock();
  // The root piece is chunk 0 at 1,024: the box-info list's first chunk, index type 0, boxes 0 and 1.
  auto root = (*sm)->piece_chunks(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->parts[0].first, 1024u);
  Bytes record(Bytes(file.begin() + 1024, file.begin() + 1024 + 13));
  auto list = db->core().box_info_lock()->try_lock();
  Bytes want(13);
  store_le(&want[0], (*list)->chunks->first_index());
  store_le(&want[5], uint32_t(0));
  store_le(&want[9], uint32_t(1));
  EXPECT_EQ(record, want);
  EXPECT_EQ(db->root(), (DBRootRecord{(*list)->chunks->first_index(), BoxIndexType::List, 0, 1}));
  auto header = db->core().box_info_list(**list, **sm);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (CLooseListInfo{testing::kFirstFreeBox, 0}));
}

TEST(CreateOptionsTest, BadOptionsOpenNothing) {
  testing::TempDir dir;
  DBOptions options;
  options.cache_p_size = 96;
  auto r = testing::run(DB::create(options, dir.file("x.db")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid db config: cache_p_size must be `2 ^ n`");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.db")));
}

class LoadTest : public testing::TestDB {
 protected:
  DBResult<std::shared_ptr<DB>> load() { return testing::run(DB::load(DBOptions{}, dir.file("test.db"))); }

  // Commits `data` into a new box of type Binary through a transaction; returns the box id.
  uint32_t commit_box(const Bytes& data) {
    return testing::run([&]() -> klib::Future<uint32_t> {
      auto txn = co_await db->context();
      uint32_t id;
      {
        auto l = co_await txn.lock();
        auto box = co_await DBContextWrite::create_box(l, data.size());
        EXPECT_TRUE(box) << box.error().message();
        {
          auto meta = co_await (*box)->lock();
          id = meta->id;
        }
        auto w = co_await DBContextWrite::write_box(l, **box, 0, data);
        EXPECT_TRUE(w) << w.error().message();
        auto t = co_await DBContextWrite::set_box_data_type(l, **box, DBBoxDataType::Binary);
        EXPECT_TRUE(t) << t.error().message();
      }
      auto r = co_await DBContextWrite::commit(std::move(txn));
      EXPECT_TRUE(r) << r.error().message();
      co_return id;
    }());
  }
};

TEST_F(LoadTest, CommittedAndFlushedDataLoadsBack) {
  Bytes data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  uint32_t id = commit_box(data);
  EXPECT_EQ(id, testing::kFirstFreeBox);
  ASSERT_TRUE(testing::run(db->flush()));
  testing::DbState state = testing::snapshot(*db);
  EXPECT_EQ(state.at(id), (testing::BoxState{uint16_t(DBBoxDataType::Binary), data}));

  // A commit after the flush that nobody flushes reaches the file when the last handle is dropped.
  uint32_t later = commit_box(Bytes(100, 1));
  state[later] = testing::BoxState{uint16_t(DBBoxDataType::Binary), Bytes(100, 1)};
  db.reset();
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(testing::snapshot(**loaded), state);
  EXPECT_EQ((*loaded)->root(), (DBRootRecord{(*loaded)->root().box_info_chunk, BoxIndexType::List, 0, 1}));
  EXPECT_EQ(testing::check_chunk_space(**loaded), "");
}

TEST_F(LoadTest, ANewDatabaseLoadsWithoutAnotherSync) {
  testing::DbState state = testing::snapshot(*db);
  EXPECT_EQ(state.size(), testing::kFirstFreeBox);
  db.reset();
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(testing::snapshot(**loaded), state);
}

// Both ways of opening a file that another handle holds fail at the lock and leave the holder working.
TEST_F(LoadTest, ASecondOpenFailsAtTheLock) {
  testing::Committer c(*db);
  c.write(c.create(0), 0, Bytes(3000, 0x42));
  ASSERT_TRUE(c.sync());
  testing::DbState state = testing::snapshot(*db);
  Bytes file = file_bytes(dir.file("test.db"));
  const std::string lock_error = "Failed to lock db file: " + dir.file("test.db").string();
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "create" : "load");
    auto twice = create ? testing::run(DB::create(DBOptions{}, dir.file("test.db"))) : load();
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), DBErrorKind::ResOccupied);
    EXPECT_EQ(twice.error().text(), lock_error);
  }
  EXPECT_EQ(file_bytes(dir.file("test.db")), file);
  ASSERT_TRUE(testing::run(db->flush()));
  EXPECT_EQ(testing::snapshot(*db), state);
}

// Callers create only where they found no database, but only the lock makes that check reliable: a file
// that already holds one is refused and keeps every byte.
TEST_F(LoadTest, CreateNeverOverwritesADatabase) {
  commit_box(Bytes(300, 9));
  ASSERT_TRUE(testing::run(db->flush()));
  testing::DbState state = testing::snapshot(*db);
  db.reset();
  Bytes file = file_bytes(dir.file("test.db"));
  auto again = testing::run(DB::create(DBOptions{}, dir.file("test.db")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), DBErrorKind::ResOccupied);
  EXPECT_EQ(file_bytes(dir.file("test.db")), file);
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(testing::snapshot(**loaded), state);
}

TEST_F(LoadTest, ABadRootRecordIsRefused) {
  ASSERT_TRUE(testing::Committer(*db).sync());
  db.reset();
  // The root piece is chunk 0 at 1,024; its fifth byte is the box index type.
  std::fstream f(dir.file("test.db"), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(1024 + 4);
  f.put(1);
  f.close();
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), DBErrorKind::CSSerializeErr);
  EXPECT_NE(loaded.error().message().find("BoxIndexType"), std::string::npos) << loaded.error().message();
}

TEST(LoadEmptyTest, AnEmptyOrMissingFileIsNotADatabase) {
  testing::TempDir dir;
  std::ofstream(dir.file("empty.db")).close();
  for (const char* name : {"empty.db", "missing.db"}) {
    SCOPED_TRACE(name);
    auto r = testing::run(DB::load(DBOptions{}, dir.file(name)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DBErrorKind::ErrMsg);
    EXPECT_EQ(r.error().text(), "Cannot load db on total empty (not inited) data source");
    // The file is left empty and unlocked.
    EXPECT_EQ(std::filesystem::file_size(dir.file(name)), 0u);
    EXPECT_TRUE(FileStorage::open(dir.file(name)));
  }
}

// A failed sync leaves the database dirty for good: the next flush and the sync's record updates refuse it.
TEST(FlushTest, AFailedSyncLeavesTheDatabaseDirty) {
  testing::FaultFileSystem fs;
  auto created = testing::run(DB::create(DBOptions{}, "f.db", fs));
  ASSERT_TRUE(created) << created.error().message();
  std::shared_ptr<DB> db = std::move(*created);
  testing::Committer c(*db);
  auto box = c.create(0);
  c.write(box, 0, Bytes(700, 3));
  fs.faults.sync_data_fail = 1;
  auto failed = testing::run(db->flush());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DBErrorKind::Err);
  EXPECT_TRUE(db->dirty());
  auto next = testing::run(db->flush());
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind(), DBErrorKind::DBDataDirty);
  auto sm = db->core().storage_lock().try_lock();
  auto meta = box->try_lock();
  auto resized = testing::run(db->core().resize_box_storage(**sm, **meta, 10));
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().kind(), DBErrorKind::DBDataDirty);
  auto typed = testing::run(db->core().store_box_info(**sm, **meta, uint16_t(DBBoxDataType::Binary)));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind(), DBErrorKind::DBDataDirty);
}

// The load reads the chunk table and the box-info list with system calls: a failed read fails the load as an
// I/O error and writes nothing; the next load reads every box back. Without background jobs, so that each
// database is closed when its last handle here goes.
TEST(LoadReadTest, AFailedReadFailsTheLoadAndChangesNothing) {
  testing::FaultFileSystem fs;
  testing::DbState state;
  {
    auto created = testing::run(DB::create(testing::quiet_options(), "r.db", fs));
    ASSERT_TRUE(created) << created.error().message();
    testing::Committer c(**created);
    for (uint8_t i = 1; i <= 3; ++i) c.write(c.create(0), 0, Bytes(3000 + i, i));
    ASSERT_TRUE(testing::run((*created)->flush()));
    state = testing::snapshot(**created);
  }
  const Bytes image = fs.contents("r.db");
  for (int delay : {0, 1}) {  // the chunk table's read, then the box-info list's
    SCOPED_TRACE(delay);
    fs.faults.read_delay = delay;
    fs.faults.read_fail = 1;
    auto failed = testing::run(DB::load(testing::quiet_options(), "r.db", fs));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), DBErrorKind::IOErr);
    EXPECT_EQ(fs.faults.read_fail, 0);
    EXPECT_EQ(fs.contents("r.db"), image);
  }
  auto loaded = testing::run(DB::load(testing::quiet_options(), "r.db", fs));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(testing::snapshot(**loaded), state);
}

// With keep_box_capacity a shrinking box keeps its chunks; growing still lays the piece out again.
TEST(KeepCapacityTest, ShrinkKeepsTheChainOnlyWhenAsked) {
  for (uint8_t keep : {0, 1}) {
    SCOPED_TRACE(int(keep));
    testing::TempDir dir;
    DBOptions options;
    options.keep_box_capacity = keep;
    auto db = testing::run(DB::create(options, dir.file("k.db")));
    ASSERT_TRUE(db) << db.error().message();
    testing::Committer c(**db);
    auto box = c.create(0);
    c.write(box, 0, Bytes(3000, 5));
    ASSERT_TRUE(c.sync());
    ChunkList before = *(*box->try_lock())->chunks;
    c.resize(box, 100);
    ASSERT_TRUE(c.sync());
    ChunkList shrunk = *(*box->try_lock())->chunks;
    EXPECT_EQ(shrunk == before, keep == 1);
    EXPECT_EQ((*box->try_lock())->storage_len, 100u);
    c.write(box, 100, Bytes(40000, 6));
    ASSERT_TRUE(c.sync());
    EXPECT_GE((*box->try_lock())->capacity(), 40100u);
    auto state = testing::snapshot(**db);
    Bytes want(100, 5);
    want.resize(40100, 6);
    EXPECT_EQ(state.at(testing::kFirstFreeBox).bytes, want);
  }
}

}  // namespace
}  // namespace kdb
