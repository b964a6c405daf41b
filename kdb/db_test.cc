#include "kdb/db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kdb/db_utils/le.h"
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
  EXPECT_EQ(loaded->safe_meta.copies[0], loaded->safe_meta.copies[1]);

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

}  // namespace
}  // namespace kdb
