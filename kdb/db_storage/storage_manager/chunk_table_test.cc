#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "kdb/testing/temp_dir.h"

namespace kdb {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::_;

constexpr ChunkEntry used(uint64_t pos, uint8_t exp) { return {pos, kNoChunk, exp}; }
constexpr ChunkEntry free_chunk(uint64_t pos, uint8_t exp) { return {pos | kFreeFlag, kNoChunk, exp}; }

class ChunkTableTest : public ::testing::Test {
 protected:
  // A manager over a hand-made table whose chunk area is [1,024, 1,024 + area).
  void build(std::vector<ChunkEntry> table, uint64_t area) {
    sm.reset();
    auto file = FileStorage::open(dir.file("t.db"));
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->flush_and_resize(1024 + area));
    SSingleHeadPtrs head{105, uint32_t(table.size() * kChunkRecordSize), 1024, area, 0};
    auto built = SingleStorageManager::from_table(std::move(*file), 0.5, head, std::move(table));
    ASSERT_TRUE(built) << built.error().message();
    sm.emplace(std::move(*built));
  }

  std::vector<uint64_t> free_positions(int k) const {
    std::vector<uint64_t> out;
    for (auto [pos, idx] : sm->free_set(k)) out.push_back(pos);
    return out;
  }

  testing::TempDir dir;
  std::optional<SingleStorageManager> sm;
};

TEST_F(ChunkTableTest, SavingMovesWhatLiesUnderTheLargerTable) {
  // A new database's layout: the root chunk at 1,024 and seven free 64-byte chunks after it.
  auto file = FileStorage::open(dir.file("new.db"));
  sm.emplace(SingleStorageManager::create(std::move(*file), 0.5));
  auto root = sm->alloc_piece(13);
  auto a = sm->alloc_piece(100);  // two chunks at 1,088 and 1,152
  auto b = sm->alloc_piece(40);   // 1,216
  std::vector<uint8_t> bytes(128, 0x11);
  sm->write_at(*a, 0, bytes);
  ASSERT_TRUE(sm->resize_piece(*b, 0));  // 1,216 waits for the sync
  auto backup = sm->alloc_backup_piece(64);  // 1,280
  sm->write_backup(backup->first, 0, std::vector<uint8_t>(64, 0x22));
  while (sm->chunk_table().size() < 71) ASSERT_TRUE(sm->alloc_piece(0));

  std::vector<ChunkCopy> copies;
  ASSERT_TRUE(sm->save_chunk_table(copies));
  // T = 923 + 230 = 1,153 rounds up to 1,536 - 105: the whole first 512 bytes of the area.
  EXPECT_EQ(sm->head().table_end, 1536u);
  EXPECT_TRUE(sm->table_fits());
  std::map<uint64_t, uint32_t> moved_from;  // old position -> index
  for (const ChunkCopy& c : copies) {
    moved_from[c.old_pos] = c.index;
    EXPECT_GE(sm->chunk_table()[c.index].position(), 1536u);
  }
  EXPECT_THAT(moved_from, ElementsAre(Pair(1024, 0), Pair(1088, _), Pair(1152, _), Pair(1216, _), Pair(1280, _)));

  // Pieces keep their indices and their bytes; the deferred chunk and the backup piece follow their chunk.
  auto moved = sm->piece_chunks(a->first_index());
  ASSERT_TRUE(moved);
  std::vector<uint8_t> back(128);
  sm->read_at(*moved, 0, back);
  EXPECT_EQ(back, bytes);
  uint32_t deferred_idx = moved_from[1216];
  EXPECT_TRUE(sm->deferred_free().contains(sm->chunk_table()[deferred_idx].position(), deferred_idx));
  EXPECT_FALSE(sm->deferred_free().contains(1216, deferred_idx));
  EXPECT_EQ(sm->bak_list()[backup->first].positions[0], sm->chunk_table()[moved_from[1280]].position());
  std::vector<uint8_t> backed(64);
  sm->read_backup(backup->first, 0, backed);
  EXPECT_EQ(backed, std::vector<uint8_t>(64, 0x22));
  // The free chunks that were there are given up.
  for (auto pos : free_positions(0)) EXPECT_GE(pos, 1536u);
}

TEST_F(ChunkTableTest, RearrangeMergesAlignedRunsOfFreeChunks) {
  // [1,024, 4,096) in use as six 512-byte chunks, eight free 64-byte chunks at [4,096, 4,608), then seven
  // 512-byte chunks up to 8,192.
  std::vector<ChunkEntry> table;
  for (uint64_t p = 1024; p < 4096; p += 512) table.push_back(used(p, 9));
  for (uint64_t p = 4096; p < 4608; p += 64) table.push_back(free_chunk(p, 6));
  for (uint64_t p = 4608; p < 8192; p += 512) table.push_back(used(p, 9));
  build(table, 8192 - 1024);
  ASSERT_TRUE(sm->rearrange_chunks());
  EXPECT_THAT(free_positions(1), ElementsAre(4096));
  EXPECT_TRUE(free_positions(0).empty());
  EXPECT_EQ(sm->free_set(kEmptySet).size(), 7u);

  for (auto& e : table) {
    if (e.position() >= 4608) e.pos |= kFreeFlag;
  }
  build(table, 8192 - 1024);
  ASSERT_TRUE(sm->rearrange_chunks());
  EXPECT_THAT(free_positions(2), ElementsAre(4096));
  EXPECT_TRUE(free_positions(1).empty());
  EXPECT_EQ(sm->free_set(kEmptySet).size(), 14u);

  // A lone free chunk between chunks in use stays as it is.
  std::vector<ChunkEntry> lone;
  for (uint64_t p = 1024; p < 4608; p += 64) lone.push_back(p == 4544 ? free_chunk(p, 6) : used(p, 6));
  build(lone, 4608 - 1024);
  ASSERT_TRUE(sm->rearrange_chunks());
  EXPECT_THAT(free_positions(0), ElementsAre(4544));
}

TEST_F(ChunkTableTest, TruncateDropsTheFreeTailAboveTheLastChunkInUse) {
  // In use up to 5,056; free chunks at 5,056 .. 8,192 and a 4 KiB chunk and a 32 KiB chunk above.
  std::vector<ChunkEntry> table;
  for (uint64_t p = 1024; p < 5056; p += 64) table.push_back(used(p, 6));
  for (uint64_t p = 5056; p < 8192; p += 64) table.push_back(free_chunk(p, 6));
  table.push_back(free_chunk(8192, 12));
  table.push_back(free_chunk(12288, 12));
  table.push_back(free_chunk(16384, 12));
  table.push_back(free_chunk(20480, 12));
  table.push_back(free_chunk(24576, 12));
  table.push_back(free_chunk(28672, 12));
  table.push_back(free_chunk(32768, 15));
  build(table, 65536 - 1024);
  auto removed = sm->truncate_free_tail();
  ASSERT_TRUE(removed);
  // u = 5,056 rounds up to 8,192: everything from there goes.
  EXPECT_EQ(*removed, 65536u - 8192);
  EXPECT_EQ(sm->head().area_len, 8192u - 1024);
  EXPECT_TRUE(free_positions(2).empty());
  EXPECT_TRUE(free_positions(3).empty());
  EXPECT_EQ(free_positions(0).size(), (8192u - 5056) / 64);
}

TEST_F(ChunkTableTest, CompactionWaitsForTheSync) {
  auto file = FileStorage::open(dir.file("new.db"));
  sm.emplace(SingleStorageManager::create(std::move(*file), 0.5));
  auto piece = sm->alloc_piece(1000);
  ASSERT_TRUE(sm->rearrange_chunks());
  ASSERT_TRUE(sm->resize_piece(*piece, 100));
  auto rearranged = sm->rearrange_chunks();
  auto truncated = sm->truncate_free_tail();
  for (const DBError* e : {&rearranged.error(), &truncated.error()}) {
    EXPECT_EQ(e->kind(), DBErrorKind::Err);
    EXPECT_THAT(e->message(), ::testing::HasSubstr("must sync before rearrange"));
  }
  sm->free_deferred();
  EXPECT_TRUE(sm->rearrange_chunks());
  EXPECT_TRUE(sm->truncate_free_tail());
}

TEST_F(ChunkTableTest, LoadReadsWholeRecordsOnly) {
  testing::TempDir d;
  auto file = FileStorage::open(d.file("l.db"));
  ASSERT_TRUE(file->flush_and_resize(2048));
  uint8_t record[kChunkRecordSize];
  encode_chunk_record(used(1024, 9), record);
  file->write(105, record);
  encode_chunk_record(free_chunk(1536, 9), record);
  file->write(105 + kChunkRecordSize, record);
  // 30 bytes: two records and four bytes of a third, which are ignored.
  auto loaded = SingleStorageManager::load(std::move(*file), 0.5, {105, 30, 1024, 1024, 0}, {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_THAT(loaded->chunk_table(), ElementsAre(used(1024, 9), free_chunk(1536, 9)));
  EXPECT_EQ(loaded->free_set(1).size(), 1u);

  auto outside = FileStorage::open(d.file("o.db"));
  ASSERT_TRUE(outside->flush_and_resize(1024));
  auto refused = SingleStorageManager::load(std::move(*outside), 0.5, {105, 13 * 100, 1024, 0, 0}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DBErrorKind::DBDataErr);
}

}  // namespace
}  // namespace kdb
