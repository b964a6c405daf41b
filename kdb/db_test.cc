#include "kdb/db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kdb/db_utils/le.h"
#include "kdb/testing/committer.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

class CreateTest : public testing::TestDB {};

TEST_F(CreateTest, NewFileHasItsHeadAndAnEmptyBoxInfoList) {
  std::ifstream in(dir.file("test.db"), std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(file.size(), 105u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), (std::vector<uint8_t>{0xD3, 0xB9, 0x76, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 101, file.begin() + 105), (std::vector<uint8_t>{0, 3, 6, 6}));
  auto loaded = load_file_head(file, DBOptions{}, "test.db");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->head.root_chunk, 0u);
  // Creation ends with a sync: its second safe write is current and names no undo record.
  const SafeMetaPart current = loaded->safe_meta.current();
  EXPECT_EQ(current.cache_write.len, 0u);
  EXPECT_EQ(current.bak.len, 0u);
  EXPECT_EQ(current.head.head_record_pos, 0u);

  auto sm = db->storage_lock().try_lock();
  // The root piece is chunk 0 at 1,024 and names the box-info list's first chunk.
  auto root = (*sm)->piece_chunks(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->parts[0].first, 1024u);
  uint8_t record[13];
  (*sm)->read_at(*root, 0, record);
  auto list = db->box_info_lock()->try_lock();
  EXPECT_EQ(load_le<uint32_t>(record), (*list)->chunks->first_index());
  auto header = db->box_info_list(**list, **sm);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (CLooseListInfo{0, 0}));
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
};

TEST_F(LoadTest, ASyncedDatabaseLoadsWithItsBoxes) {
  testing::Committer c(*db);
  c.write(c.create(0), 0, std::vector<uint8_t>(3000, 0x42));
  c.set_data_type(c.create(10), DBBoxDataType::VarintStack);
  ASSERT_TRUE(c.sync());
  testing::DbState state = testing::snapshot(*db);

  // Held by the first database, the file cannot be loaded a second time.
  auto twice = load();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), DBErrorKind::ResOccupied);

  db.reset();
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(testing::snapshot(**loaded), state);
  EXPECT_EQ(state.at(1).data_type, uint16_t(DBBoxDataType::VarintStack));
}

TEST_F(LoadTest, ANewDatabaseLoadsWithoutAnotherSync) {
  db.reset();
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(testing::snapshot(**loaded).empty());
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

}  // namespace
}  // namespace kdb
