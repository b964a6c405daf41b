#include "kdb/db_storage/storage_manager/storage_manager_single.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <random>

#include "kdb/db_storage/db_config.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/temp_dir.h"

namespace kdb {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr ChunkEntry used(uint64_t pos, uint8_t exp) { return {pos, kNoChunk, exp}; }
constexpr ChunkEntry free_chunk(uint64_t pos, uint8_t exp) { return {pos | kFreeFlag, kNoChunk, exp}; }

class ChunkSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = FileStorage::open(dir.file("chunks.db"));
    ASSERT_TRUE(file);
    sm.emplace(SingleStorageManager::create(std::move(*file), 0.5));
  }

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

  ChunkList alloc(uint64_t len) {
    auto chunks = sm->alloc_piece(len);
    EXPECT_TRUE(chunks) << chunks.error().message();
    return chunks.value_or(ChunkList{});
  }

  std::vector<uint64_t> positions(int k) const {
    std::vector<uint64_t> out;
    for (auto [pos, idx] : sm->free_set(k)) out.push_back(pos);
    return out;
  }

  testing::TempDir dir;
  std::optional<SingleStorageManager> sm;
};

TEST(SizeClassTest, LargestClassNotAboveLength) {
  const std::pair<uint64_t, uint8_t> cases[] = {
      {0, 0},     {1, 6},      {63, 6},      {511, 6},      {512, 9},      {4095, 9},
      {4096, 12}, {32768, 15}, {262144, 18}, {2 << 20, 21}, {3 << 20, 21}, {uint64_t(1) << 40, 21},
  };
  for (auto [len, exp] : cases) EXPECT_EQ(size_class_exp(len), exp) << len;
}

TEST_F(ChunkSpaceTest, FirstAllocationLaysOutANewFile) {
  ChunkList root = alloc(13);
  EXPECT_THAT(root.parts, ElementsAre(Pair(1024, 0)));
  EXPECT_EQ(root.packed, (64u << 8) | 6);
  EXPECT_EQ(sm->file().file_len(), 1536u);
  EXPECT_EQ(sm->head().table_end, 1024u);
  EXPECT_EQ(sm->head().area_len, 512u);
  EXPECT_EQ(positions(0), (std::vector<uint64_t>{1088, 1152, 1216, 1280, 1344, 1408, 1472}));
  // Carved from the top down: the highest chunk got the first new index.
  EXPECT_EQ(sm->chunk_table()[1].position(), 1472u);
  EXPECT_TRUE(sm->chunk_table()[1].is_free());
  EXPECT_FALSE(sm->chunk_table()[0].is_free());
}

TEST_F(ChunkSpaceTest, PieceShapes) {
  struct Case {
    uint64_t len;
    uint8_t exp;
    size_t count;
  };
  const Case cases[] = {{511, 6, 8}, {512, 9, 1}, {4095, 9, 8}, {4096, 12, 1}, {3 << 20, 21, 2}};
  for (const auto& c : cases) {
    ChunkList piece = alloc(c.len);
    EXPECT_EQ(piece.size_exp(), c.exp) << c.len;
    EXPECT_EQ(piece.parts.size(), c.count) << c.len;
    EXPECT_EQ(piece.capacity(), c.count << c.exp) << c.len;
    auto walked = sm->piece_chunks(piece.first_index());
    ASSERT_TRUE(walked);
    EXPECT_EQ(*walked, piece) << c.len;
    for (auto [pos, idx] : piece.parts) EXPECT_EQ(pos % (uint64_t(1) << c.exp), 0u) << c.len;
  }
}

TEST_F(ChunkSpaceTest, EmptyPiece) {
  ChunkList empty = alloc(0);
  ASSERT_EQ(empty.parts.size(), 1u);
  EXPECT_EQ(empty.parts[0].first, kNoPos);
  EXPECT_EQ(empty.packed, 0u);
  EXPECT_EQ(sm->chunk_table()[empty.first_index()], (ChunkEntry{0, kNoChunk, 0}));
  sm->read_at(empty, 0, {});
  sm->write_at(empty, 0, {});
  EXPECT_EQ(sm->file().file_len(), 0u);
  auto walked = sm->piece_chunks(empty.first_index());
  ASSERT_TRUE(walked);
  EXPECT_EQ(*walked, empty);
}

TEST_F(ChunkSpaceTest, SplitTakesWhatIsWantedAndCarvesTheRest) {
  // Leave exactly one free 4 KiB chunk, at 4096.
  ChunkList big = alloc(4096);
  ASSERT_THAT(big.parts, ElementsAre(Pair(4096, ::testing::_)));
  alloc(3072);  // the six 512-byte chunks below it
  ASSERT_TRUE(sm->release_piece(big.first_index()));
  sm->free_deferred();
  ASSERT_TRUE(positions(0).empty());
  ASSERT_TRUE(positions(1).empty());
  ASSERT_EQ(positions(2), (std::vector<uint64_t>{4096}));

  ChunkList small = alloc(150);
  EXPECT_THAT(small.parts,
              ElementsAre(Pair(4096, big.first_index()), Pair(4160, ::testing::_), Pair(4224, ::testing::_)));
  EXPECT_EQ(positions(1), (std::vector<uint64_t>{4608, 5120, 5632, 6144, 6656, 7168, 7680}));
  EXPECT_EQ(positions(0), (std::vector<uint64_t>{4288, 4352, 4416, 4480, 4544}));
  EXPECT_TRUE(positions(2).empty());
  EXPECT_EQ(sm->file().file_len(), 8192u);
}

TEST_F(ChunkSpaceTest, GrowAndShrinkInPlace) {
  ChunkList piece = alloc(512);
  uint32_t first = piece.first_index();
  ASSERT_TRUE(sm->resize_piece(piece, 1000));
  EXPECT_EQ(piece.parts.size(), 3u);  // ceil(1250 / 512)
  EXPECT_EQ(piece.capacity(), 1536u);
  EXPECT_EQ(piece.first_index(), first);
  EXPECT_EQ(*sm->piece_chunks(first), piece);

  auto dropped = piece.parts.back();
  ChunkEntry dropped_entry = sm->chunk_table()[dropped.second];
  ASSERT_TRUE(sm->resize_piece(piece, 600));
  EXPECT_EQ(piece.parts.size(), 2u);
  EXPECT_EQ(piece.capacity(), 1024u);
  EXPECT_EQ(*sm->piece_chunks(first), piece);
  // The dropped chunk waits, untouched, for the next sync.
  EXPECT_TRUE(sm->deferred_free().contains(dropped.first, dropped.second));
  EXPECT_EQ(sm->chunk_table()[dropped.second], dropped_entry);
}

TEST_F(ChunkSpaceTest, ClassChangeKeepsFirstIndexAndBytes) {
  ChunkList piece = alloc(1024);  // two 512-byte chunks
  ASSERT_EQ(piece.parts.size(), 2u);
  uint32_t first = piece.first_index();
  std::vector<uint8_t> data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  sm->write_at(piece, 0, data);
  auto old_parts = piece.parts;

  ASSERT_TRUE(sm->resize_piece(piece, 5000));
  EXPECT_EQ(piece.size_exp(), 12);
  EXPECT_EQ(piece.parts.size(), 2u);
  EXPECT_EQ(piece.first_index(), first);
  std::vector<uint8_t> back(1024);
  sm->read_at(piece, 0, back);
  EXPECT_EQ(back, data);
  EXPECT_EQ(*sm->piece_chunks(first), piece);
  // The old chunks wait for the sync; the old first chunk is now known by the index the new chain gave up.
  EXPECT_EQ(sm->deferred_free().size(), 2u);
  EXPECT_FALSE(sm->deferred_free().contains(old_parts[0].first, first));
  EXPECT_TRUE(sm->deferred_free().contains(old_parts[1].first, old_parts[1].second));

  ASSERT_TRUE(sm->resize_piece(piece, 0));
  EXPECT_EQ(piece.parts.size(), 1u);
  EXPECT_EQ(piece.first_index(), first);
  EXPECT_EQ(piece.capacity(), 0u);
  EXPECT_EQ(sm->chunk_table()[first].size_exp, 0);
}

TEST_F(ChunkSpaceTest, FreedChunksWaitForTheSync) {
  ChunkList a = alloc(4096);
  ASSERT_TRUE(sm->release_piece(a.first_index()));
  // With nothing else free the file grows instead of reusing a's chunk.
  uint64_t len = sm->file().file_len();
  ChunkList b = alloc(4096);
  EXPECT_NE(b.parts[0].first, a.parts[0].first);
  sm->free_deferred();
  ChunkList c = alloc(4096);
  EXPECT_EQ(c.parts[0].first, a.parts[0].first);
  EXPECT_GE(sm->file().file_len(), len);
  EXPECT_TRUE(sm->chunk_table()[c.first_index()].next == kNoChunk);
}

TEST_F(ChunkSpaceTest, BackupPiecesAreUnlinkedAndDeferred) {
  alloc(13);
  auto bak = sm->alloc_backup_piece(200);
  ASSERT_TRUE(bak);
  EXPECT_EQ(bak->first, 0);
  EXPECT_EQ(bak->second, 6);
  const auto& piece = sm->bak_list()[0];
  ASSERT_EQ(piece.positions.size(), 4u);
  for (auto pos : piece.positions) {
    uint32_t idx = 0;
    while (sm->chunk_table()[idx].position() != pos) ++idx;
    EXPECT_TRUE(sm->chunk_table()[idx].is_free());
    EXPECT_EQ(sm->chunk_table()[idx].next, kNoChunk);
    EXPECT_TRUE(sm->deferred_free().contains(pos, idx));
  }
  std::vector<uint8_t> data(200, 0x5a);
  sm->write_backup(0, 0, data);
  std::vector<uint8_t> back(200);
  sm->read_backup(0, 0, back);
  EXPECT_EQ(back, data);

  auto none = sm->alloc_backup_piece(0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, 1);
  EXPECT_TRUE(sm->bak_list()[1].positions.empty());
}

TEST_F(ChunkSpaceTest, DuplicateInsertionIsLoggedAndIgnored) {
  OrderedBoxSet set;
  set.insert(4096, 3);
  ::testing::internal::CaptureStdout();
  set.insert(4096, 3);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(set.size(), 1u);
  EXPECT_THAT(log, ::testing::HasSubstr("OrderedBoxSet duplicate insertion: pos=4096, idx=3"));
}

TEST_F(ChunkSpaceTest, FullDiskLeavesTheManagerAsItWas) {
  alloc(13);
  auto head = sm->head();
  auto table = sm->chunk_table();
  // Requests far beyond what the file system can hold fail cleanly, the largest without wrapping around.
  for (uint64_t len : {uint64_t(1) << 50, uint64_t(1) << 62, ~uint64_t(0)}) {
    auto r = sm->alloc_piece(len);
    ASSERT_FALSE(r) << len;
    EXPECT_EQ(r.error().kind(), DBErrorKind::Err);
    EXPECT_EQ(sm->head(), head);
    EXPECT_EQ(sm->file().file_len(), 1536u);
    EXPECT_EQ(sm->chunk_table().size(), table.size());
  }
}

TEST(DBConfigTest, OptionChecks) {
  struct Case {
    uint16_t page;
    double ratio;
    const char* error;
  };
  const Case cases[] = {
      {0, 0.5, "Invalid db config: cache_p_size must be `2 ^ n`"},
      {96, 0.5, "Invalid db config: cache_p_size must be `2 ^ n`"},
      {96, 0.4, "Invalid db config: cache_p_size must be `2 ^ n`"},
      {128, 0.4, "Invalid db config: free space ratio to small"},
      {128, 0.5, nullptr},
      {1, 0.5, nullptr},
      {32768, 0.9, nullptr},
  };
  for (const auto& c : cases) {
    DBOptions options;
    options.cache_p_size = c.page;
    options.free_space_ratio = c.ratio;
    auto config = DBConfig::from_options(options, "x.db");
    if (c.error) {
      ASSERT_FALSE(config) << c.page;
      EXPECT_EQ(config.error().message(), c.error);
    } else {
      ASSERT_TRUE(config) << c.page;
      EXPECT_EQ(config->page_offset_mask, c.page - 1u);
      EXPECT_EQ(uint64_t(1) << config->page_shift, c.page);
    }
  }
  auto config = DBConfig::from_options(DBOptions{}, "x.db");
  EXPECT_EQ(config->options.write_cache_limit, 16777216u);
  EXPECT_EQ(config->page_start(300), 256u);
  EXPECT_EQ(config->page_offset(300), 44u);
}

// A damaged chunk table gives a data error, never a crash or a hang.
TEST(ChunkTableValidationTest, DamagedChainsAreRejected) {
  testing::TempDir dir;
  SSingleHeadPtrs head{105, 0, 1024, 1024, 0};
  auto chunk = [](uint64_t pos, uint32_t next) { return ChunkEntry{pos, next, 6}; };
  struct Case {
    const char* name;
    std::vector<ChunkEntry> table;
    uint32_t first;
  };
  const Case cases[] = {
      {"first index outside the table", {chunk(1024, kNoChunk)}, 5},
      {"cycle", {chunk(1024, 1), chunk(1088, 0)}, 0},
      {"self loop", {chunk(1024, 0)}, 0},
      {"mixed sizes", {chunk(1024, 1), ChunkEntry{1536, kNoChunk, 9}}, 0},
      {"empty piece with a next", {ChunkEntry{0, 1, 0}, chunk(1024, kNoChunk)}, 0},
  };
  for (const auto& c : cases) {
    auto file = FileStorage::open(dir.file(c.name));
    ASSERT_TRUE(file->flush_and_resize(2048));
    auto sm = SingleStorageManager::from_table(std::move(*file), 0.5, head, c.table);
    ASSERT_TRUE(sm) << c.name;
    auto chain = sm->piece_chunks(c.first);
    ASSERT_FALSE(chain) << c.name;
    EXPECT_EQ(chain.error().kind(), DBErrorKind::DBDataErr) << c.name;
  }

  // A table that cannot be trusted is refused when it is loaded.
  struct BadTable {
    const char* name;
    std::vector<ChunkEntry> table;
    const char* message;
    uint64_t area_len = 1024;
  };
  const BadTable bad_tables[] = {
      {"two chunks link to one", {chunk(1024, 2), chunk(1088, 2), chunk(1152, kNoChunk)}, "conflicted linked chunk"},
      {"a chunk links to a free one",
       {chunk(1024, 1), ChunkEntry{1088 | kFreeFlag, kNoChunk, 6}},
       "free chunk is linked"},
      {"a free chunk links on", {ChunkEntry{1024 | kFreeFlag, 1, 6}, chunk(1088, kNoChunk)}, nullptr},
      {"next outside the table", {chunk(1024, 9)}, "chunk links outside the chunk table"},
      {"next just past the table's end", {chunk(1024, 1)}, "chunk links outside the chunk table"},
      {"chunk beyond the file", {chunk(4096, kNoChunk)}, "invalid chunk record"},
      {"chunk inside the table region", {chunk(512, kNoChunk)}, "invalid chunk record"},
      {"misaligned chunk", {ChunkEntry{1024 + 64, kNoChunk, 9}}, "invalid chunk record"},
      {"invalid size class", {ChunkEntry{1024, kNoChunk, 7}}, "invalid chunk record"},
      {"size class above 2 MiB", {ChunkEntry{1024 | kFreeFlag, kNoChunk, 24}}, "invalid chunk record"},
      // The chunk area is [1,024, 2,048): its edges, for chunks in use and free ones.
      {"a chunk that ends where the area ends", {chunk(1984, kNoChunk)}, nullptr},
      {"a free chunk that ends where the area ends", {ChunkEntry{1536 | kFreeFlag, kNoChunk, 9}}, nullptr},
      {"a chunk that starts where the area ends", {chunk(2048, kNoChunk)}, "invalid chunk record"},
      {"a chunk larger than the area", {ChunkEntry{1536, kNoChunk, 12}}, "invalid chunk record"},
      {"a free chunk just below the area", {ChunkEntry{960 | kFreeFlag, kNoChunk, 6}}, "invalid chunk record"},
      // An area that ends off every chunk size's alignment: an aligned chunk may overrun it by one byte.
      {"a chunk one byte past an odd area's end", {chunk(1984, kNoChunk)}, "invalid chunk record", 1023},
      {"a chunk that ends below an odd area's end", {chunk(1920, kNoChunk)}, nullptr, 1023},
      {"an entry without a chunk, wherever its position points", {ChunkEntry{7, kNoChunk, 0}}, nullptr},
      // Two chunks on the same bytes, whichever comes first in the table and whether in use or free; chunks
      // that only touch are fine.
      {"a chunk moved onto the next one", {chunk(1088, kNoChunk), chunk(1088, kNoChunk)}, "overlapping chunks"},
      {"a free chunk on a chunk in use",
       {chunk(1088, kNoChunk), ChunkEntry{1088 | kFreeFlag, kNoChunk, 6}},
       "overlapping chunks"},
      {"a small chunk inside a larger one",
       {ChunkEntry{1536, kNoChunk, 9}, chunk(1600, kNoChunk)},
       "overlapping chunks"},
      {"a larger chunk over a small one",
       {chunk(1984, kNoChunk), ChunkEntry{1536 | kFreeFlag, kNoChunk, 9}},
       "overlapping chunks"},
      {"a 4 KiB chunk over a 64-byte one",
       {chunk(4096 + 4032, kNoChunk), ChunkEntry{4096, kNoChunk, 12}},
       "overlapping chunks",
       15 * 1024},
      {"a 32 KiB chunk over a 4 KiB one",
       {ChunkEntry{61440, kNoChunk, 12}, ChunkEntry{32768, kNoChunk, 15}},
       "overlapping chunks",
       127 * 1024},
      {"a 4 KiB chunk inside a 32 KiB one",
       {ChunkEntry{32768, kNoChunk, 15}, ChunkEntry{36864, kNoChunk, 12}},
       "overlapping chunks",
       127 * 1024},
      {"chunks of each size side by side",
       {chunk(1024, 1), chunk(1088, kNoChunk), ChunkEntry{1536, kNoChunk, 9},
        ChunkEntry{4096 | kFreeFlag, kNoChunk, 12}, ChunkEntry{8192, kNoChunk, 12}, ChunkEntry{32768, kNoChunk, 15},
        ChunkEntry{65536 | kFreeFlag, kNoChunk, 15}},
       nullptr,
       127 * 1024},
  };
  for (const auto& c : bad_tables) {
    auto file = FileStorage::open(dir.file(c.name));
    ASSERT_TRUE(file->flush_and_resize(std::max<uint64_t>(2048, 1024 + c.area_len)));
    SSingleHeadPtrs area_head = head;
    area_head.area_len = c.area_len;
    auto sm = SingleStorageManager::from_table(std::move(*file), 0.5, area_head, c.table);
    if (!c.message) {
      // The links of free entries mean nothing (they are not chains), and an entry without a chunk has no place.
      EXPECT_TRUE(sm) << c.name << ": " << sm.error().message();
      continue;
    }
    ASSERT_FALSE(sm) << c.name;
    EXPECT_EQ(sm.error().kind(), DBErrorKind::DBDataErr) << c.name;
    EXPECT_EQ(sm.error().text(), c.message) << c.name;
  }
}

// After a load, the pieces of chains that share chunks fail on their own; every other piece reads whole.
TEST(ChunkTableValidationTest, SharedChainsFailOnlyTheirOwnPieces) {
  testing::TempDir dir;
  SSingleHeadPtrs head{105, 0, 1024, 1024, 0};
  auto chunk = [](uint64_t pos, uint32_t next) { return ChunkEntry{pos, next, 6}; };
  constexpr const char* kShared = "chunk chain shares chunks with another";
  struct Case {
    const char* name;
    std::vector<ChunkEntry> table;
    std::vector<uint32_t> roots;
    std::map<uint32_t, const char*> fails;  // root -> error text; the other roots read whole
  };
  const Case cases[] = {
      {"intact chains", {chunk(1024, 1), chunk(1088, kNoChunk), chunk(1152, 3), chunk(1216, kNoChunk)}, {0, 2}, {}},
      {"a root that another chunk links to",
       {chunk(1024, 1), chunk(1088, kNoChunk)},
       {0, 1},
       {{0, kShared}, {1, kShared}}},
      {"a root named by both workers", {chunk(1024, kNoChunk), chunk(1088, kNoChunk)}, {0, 1, 0}, {{0, kShared}}},
      {"roots named twice by one worker",
       {chunk(1024, kNoChunk), chunk(1088, kNoChunk), chunk(1152, kNoChunk)},
       {0, 0, 2, 1, 1},
       {{0, kShared}, {1, kShared}}},
      {"a chain that runs into a root further on",
       {chunk(1024, 1), chunk(1088, 2), chunk(1152, kNoChunk), chunk(1216, kNoChunk)},
       {0, 2, 3},
       {{0, kShared}, {2, kShared}}},
      {"a free root whose link leads to a root",
       {ChunkEntry{1024 | kFreeFlag, 1, 6}, chunk(1088, kNoChunk)},
       {0, 1},
       {{0, kShared}}},
      {"roots outside the table are left to the reads", {chunk(1024, kNoChunk)}, {0, 7}, {}},
  };
  for (const auto& c : cases) {
    auto file = FileStorage::open(dir.file(c.name));
    ASSERT_TRUE(file->flush_and_resize(2048));
    auto sm = SingleStorageManager::from_table(std::move(*file), 0.5, head, c.table);
    ASSERT_TRUE(sm) << c.name;
    // The roots come from two workers, the first half from one and the rest from the other: a root named
    // twice is shared whether one worker or both named it.
    SingleStorageManager::Roots roots(c.table.size());
    const size_t half = c.roots.size() / 2;
    roots.add(std::span(c.roots).first(half), 0);
    roots.add(std::span(c.roots).subspan(half), 1);
    sm->mark_shared_chains(std::move(roots));
    for (uint32_t r : c.roots) {
      if (r >= c.table.size()) continue;
      auto chain = sm->piece_chunks(r);
      if (auto it = c.fails.find(r); it != c.fails.end()) {
        ASSERT_FALSE(chain) << c.name << ", root " << r;
        EXPECT_EQ(chain.error().text(), it->second) << c.name << ", root " << r;
      } else {
        EXPECT_TRUE(chain) << c.name << ", root " << r;
      }
    }
  }
}

TEST_F(ChunkSpaceTest, SavingMovesWhatLiesUnderTheLargerTable) {
  // A new database's layout: the root chunk at 1,024 and seven free 64-byte chunks after it.
  auto root = sm->alloc_piece(13);
  auto a = sm->alloc_piece(100);  // two chunks at 1,088 and 1,152
  auto b = sm->alloc_piece(40);   // 1,216
  std::vector<uint8_t> bytes(128, 0x11);
  sm->write_at(*a, 0, bytes);
  ASSERT_TRUE(sm->resize_piece(*b, 0));      // 1,216 waits for the sync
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
  for (auto pos : positions(0)) EXPECT_GE(pos, 1536u);
}

TEST_F(ChunkSpaceTest, RearrangeMergesAlignedRunsOfFreeChunks) {
  // [1,024, 4,096) in use as six 512-byte chunks, eight free 64-byte chunks at [4,096, 4,608), then seven
  // 512-byte chunks up to 8,192.
  std::vector<ChunkEntry> table;
  for (uint64_t p = 1024; p < 4096; p += 512) table.push_back(used(p, 9));
  for (uint64_t p = 4096; p < 4608; p += 64) table.push_back(free_chunk(p, 6));
  for (uint64_t p = 4608; p < 8192; p += 512) table.push_back(used(p, 9));
  build(table, 8192 - 1024);
  ASSERT_TRUE(sm->rearrange_chunks());
  EXPECT_THAT(positions(1), ElementsAre(4096));
  EXPECT_TRUE(positions(0).empty());
  EXPECT_EQ(sm->free_set(kEmptySet).size(), 7u);

  for (auto& e : table) {
    if (e.position() >= 4608) e.pos |= kFreeFlag;
  }
  build(table, 8192 - 1024);
  ASSERT_TRUE(sm->rearrange_chunks());
  EXPECT_THAT(positions(2), ElementsAre(4096));
  EXPECT_TRUE(positions(1).empty());
  EXPECT_EQ(sm->free_set(kEmptySet).size(), 14u);

  // A lone free chunk between chunks in use stays as it is.
  std::vector<ChunkEntry> lone;
  for (uint64_t p = 1024; p < 4608; p += 64) lone.push_back(p == 4544 ? free_chunk(p, 6) : used(p, 6));
  build(lone, 4608 - 1024);
  ASSERT_TRUE(sm->rearrange_chunks());
  EXPECT_THAT(positions(0), ElementsAre(4544));
}

TEST_F(ChunkSpaceTest, TruncateDropsTheFreeTailAboveTheLastChunkInUse) {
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
  EXPECT_TRUE(positions(2).empty());
  EXPECT_TRUE(positions(3).empty());
  EXPECT_EQ(positions(0).size(), (8192u - 5056) / 64);
}

TEST_F(ChunkSpaceTest, CompactionWaitsForTheSync) {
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

TEST_F(ChunkSpaceTest, LoadReadsWholeRecordsOnly) {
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

// A table of no records over a carved chunk area (what a new file holds before its first sync) loads empty,
// and a piece it is asked for is outside it.
TEST(ChunkTableLoadTest, ATableOfNoRecordsLoadsEmpty) {
  testing::FaultFileSystem fs;
  auto file = FileStorage::open("/db/e.db", fs);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->flush_and_resize(2048));
  auto loaded = SingleStorageManager::load(std::move(*file), 0.5, {105, 0, 1024, 512, 0}, {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->chunk_table().empty());
  auto root = loaded->piece_chunks(0);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), DBErrorKind::DBDataErr);
  EXPECT_THAT(root.error().message(), ::testing::HasSubstr("chunk index outside the chunk table"));
}

// The load reads its table in batches of 20,164 records, two workers each reading and checking the next batch
// not yet taken, their reads at once; whichever fault comes first in table order is the one reported, as when
// each batch was read just before its checks: a damaged record in the first, a middle or the last batch, a
// failed read of one of them, or both. The conflicting link in a middle batch names a chunk that the first
// batch links to, and a chunk of a middle batch moved onto one of the first batch's: both are found also when
// the two batches were checked by different workers. A damaged record and a failed read in adjacent batches
// are loaded several times, so that some loads read the two on different workers, the failed read still under
// way while the other batch is read and checked.
TEST(ChunkTableLoadTest, TheFirstFaultInTableOrderWinsOverReadsAhead) {
  constexpr uint32_t kBatch = 20164;
  constexpr uint32_t kCount = 7 * kBatch + 1000;  // eight batches, the last one short
  constexpr uint32_t kTableEnd = (105 + kCount * kChunkRecordSize + 63) & ~63u;
  const SSingleHeadPtrs head{105, kCount * kChunkRecordSize, kTableEnd, uint64_t(kCount) * 64, 0};
  // Pairs of linked 64-byte chunks, as boxes of two chunks make them.
  auto intact = [&](uint32_t i) { return ChunkEntry{kTableEnd + uint64_t(i) * 64, i % 2 ? kNoChunk : i + 1, 6}; };
  struct Damage {
    uint32_t at;
    ChunkEntry entry;
    const char* text;
  };
  const uint32_t first = 7, middle = 6 * kBatch + 2000, last = kCount - 1;
  const Damage damages[] = {
      {first, ChunkEntry{kTableEnd, kNoChunk, 7}, "invalid chunk record"},
      {middle, ChunkEntry{kTableEnd + uint64_t(middle) * 64, 1, 6}, "conflicted linked chunk"},
      {last, ChunkEntry{kTableEnd + uint64_t(last) * 64, kCount, 6}, "chunk links outside the chunk table"},
      // Onto a chunk of the first batch, which the other worker may have checked.
      {middle, ChunkEntry{kTableEnd + uint64_t(first + 1) * 64, middle + 1, 6}, "overlapping chunks"},
  };
  auto invalid_in = [&](uint32_t batch) { return Damage{batch * kBatch + 7, damages[0].entry, damages[0].text}; };
  struct Case {
    std::optional<Damage> damage;
    std::optional<int> failed_read;  // the batch whose read fails
    DBErrorKind kind;
    const char* text;  // for a data error
  };
  std::vector<Case> cases = {
      {std::nullopt, 0, DBErrorKind::IOErr, nullptr}, {std::nullopt, 1, DBErrorKind::IOErr, nullptr},
      {std::nullopt, 7, DBErrorKind::IOErr, nullptr}, {damages[0], 1, DBErrorKind::DBDataErr, damages[0].text},
      {damages[1], 1, DBErrorKind::IOErr, nullptr},   {damages[1], 7, DBErrorKind::DBDataErr, damages[1].text},
      {damages[2], 1, DBErrorKind::IOErr, nullptr}};
  for (const Damage& d : damages) cases.push_back({d, std::nullopt, DBErrorKind::DBDataErr, d.text});
  // Which worker checks which batch depends on timing: the conflict is looked for in more loads, so that
  // some of them check the two batches on different workers.
  for (int i = 0; i < 10; ++i) {
    cases.push_back({damages[1], std::nullopt, DBErrorKind::DBDataErr, damages[1].text});
    cases.push_back({damages[3], std::nullopt, DBErrorKind::DBDataErr, damages[3].text});
    cases.push_back({invalid_in(1), 2, DBErrorKind::DBDataErr, damages[0].text});
    cases.push_back({invalid_in(2), 1, DBErrorKind::IOErr, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "damage at " << (c.damage ? int(c.damage->at) : -1) << ", failed read "
                                      << c.failed_read.value_or(-1));
    testing::FaultFileSystem fs;
    auto file = FileStorage::open("/db/t.db", fs);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->flush_and_resize(kTableEnd + head.area_len));
    std::vector<uint8_t> records(head.saved_table_size);
    for (uint32_t i = 0; i < kCount; ++i) {
      ChunkEntry e = c.damage && c.damage->at == i ? c.damage->entry : intact(i);
      encode_chunk_record(e, std::span<uint8_t, kChunkRecordSize>(&records[i * kChunkRecordSize], kChunkRecordSize));
    }
    file->write(105, records);
    if (c.failed_read) {
      fs.faults.error = std::errc::bad_message;
      fs.faults.read_fail_at = 105 + uint64_t(*c.failed_read) * kBatch * kChunkRecordSize;
    }
    auto loaded = SingleStorageManager::load(std::move(*file), 0.5, head, {});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), c.kind);
    if (c.text) {
      EXPECT_EQ(loaded.error().text(), c.text);
    }
    if (c.kind == DBErrorKind::IOErr) {
      EXPECT_EQ(loaded.error().message(), DBError::io(std::make_error_code(std::errc::bad_message)).message());
    }
  }
}

// Setting a list of indices reports each one set before, by the list or earlier, also when the list left its
// word and came back; indices past the end are skipped.
TEST(ChunkBitsTest, SetEachReportsIndicesSetBefore) {
  struct Case {
    const char* name;
    std::vector<uint32_t> before;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> repeats;
  };
  const Case cases[] = {
      {"ascending", {}, {0, 1, 63, 64, 129}, {}},
      {"twice in a row", {}, {5, 5}, {5}},
      {"back to a word left", {}, {0, 64, 0, 70, 64}, {0, 64}},
      {"set before the list", {3, 99}, {99, 4, 3}, {99, 3}},
      {"past the end", {}, {130, 7, 130, 7}, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkBits bits(130);
    for (uint32_t i : c.before) bits.set(i);
    std::vector<uint32_t> repeats;
    bits.set_each(c.indices, [&](uint32_t i) { repeats.push_back(i); });
    EXPECT_EQ(repeats, c.repeats);
    for (uint32_t i = 0; i < 130; ++i) {
      bool want = std::ranges::count(c.before, i) + std::ranges::count(c.indices, i) > 0;
      EXPECT_EQ(bits.test(i), want) << i;
    }
  }
}

// Each setter changes one field of one record and leaves its neighbours alone; the bytes a sync writes are
// the file's encoding of the entry read back.
TEST(ChunkTableTest, SettersChangeOneFieldOfOneRecord) {
  const ChunkEntry before{4096 | kFreeFlag, 7, 12};
  const ChunkEntry left{0, 1, 0};
  const ChunkEntry right{64, kNoChunk, 6};
  struct Case {
    const char* name;
    void (*change)(ChunkTable&);
    ChunkEntry want;
  };
  const Case cases[] = {
      {"position word", [](ChunkTable& t) { t.set_pos(1, 8192); }, {8192, 7, 12}},
      {"next", [](ChunkTable& t) { t.set_next(1, kNoChunk); }, {4096 | kFreeFlag, kNoChunk, 12}},
      {"size exponent", [](ChunkTable& t) { t.set_size_exp(1, 15); }, {4096 | kFreeFlag, 7, 15}},
      {"whole entry", [](ChunkTable& t) { t.set(1, ChunkEntry::empty()); }, ChunkEntry::empty()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkTable table;
    for (const ChunkEntry& e : {left, before, right}) table.push_back(e);
    c.change(table);
    EXPECT_THAT(table, ElementsAre(left, c.want, right));
    std::array<uint8_t, kChunkRecordSize> want_bytes{};
    encode_chunk_record(c.want, want_bytes);
    auto written = table.records(1, 1);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), want_bytes.begin(), want_bytes.end()));
  }
}

// The table steps of a sync write what the table holds; a load reads it back, over several read batches, to
// the same table and free sets. A later sync writes only the entries that changed, and the next load sees
// them.
TEST_F(ChunkSpaceTest, ASyncedTableLoadsBackAsItWas) {
  std::vector<ChunkList> pieces;
  for (int i = 0; i < 5000; ++i) pieces.push_back(alloc(100 + i % 5 * 700));
  auto sync_and_reload = [&] {
    ASSERT_TRUE(sm->log_table_changes());
    sm->apply_table_changes();
    const ChunkTable table = sm->chunk_table();
    std::vector<std::vector<OrderedBoxSet::Key>> free_sets;
    for (int k = 0; k <= kEmptySet; ++k) free_sets.emplace_back(sm->free_set(k).begin(), sm->free_set(k).end());
    const SSingleHeadPtrs head = sm->head();
    sm.reset();
    auto file = FileStorage::open(dir.file("chunks.db"));
    ASSERT_TRUE(file) << file.error().message();
    auto loaded = SingleStorageManager::load(std::move(*file), 0.5, head, {});
    ASSERT_TRUE(loaded) << loaded.error().message();
    sm.emplace(std::move(*loaded));
    ASSERT_GT(table.size(), 10'083u);  // more than two read batches
    EXPECT_TRUE(sm->chunk_table() == table);
    for (int k = 0; k <= kEmptySet; ++k) {
      EXPECT_EQ(std::vector<OrderedBoxSet::Key>(sm->free_set(k).begin(), sm->free_set(k).end()), free_sets[k]) << k;
    }
  };
  sync_and_reload();
  // Releases, shrinks, growths and class changes across the table: links, free flags, positions and size
  // exponents change in place.
  for (size_t i = 0; i < pieces.size(); i += 7) {
    ChunkList& p = pieces[i];
    switch (i % 4) {
      case 0: ASSERT_TRUE(sm->release_piece(p.first_index())); break;
      case 1: ASSERT_TRUE(sm->resize_piece(p, p.capacity() / 3)); break;
      case 2: ASSERT_TRUE(sm->resize_piece(p, p.capacity() * 3)); break;
      case 3: ASSERT_TRUE(sm->resize_piece(p, 0)); break;
    }
  }
  sync_and_reload();
}

// Random allocations, resizes, releases and syncs: after every step the chunks of the live pieces, the free
// sets and the deferred frees tile the chunk area exactly, every chunk is aligned to its size, the free sets
// hold exactly the free entries that do not wait for a sync, and every piece still holds its bytes.
TEST_F(ChunkSpaceTest, RandomizedOperationsKeepTheSpaceConsistent) {
  std::mt19937_64 rng(20240611);
  struct Live {
    ChunkList chunks;
    uint64_t len;
    uint8_t seed;
  };
  std::map<uint32_t, Live> live;
  auto random_len = [&] {
    switch (rng() % 4) {
      case 0: return rng() % 64;
      case 1: return rng() % 4096;
      case 2: return rng() % 40000;
      default: return rng() % 300000;
    }
  };
  auto fill = [&](Live& l) {
    std::vector<uint8_t> data(l.len);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(l.seed + i * 31);
    sm->write_at(l.chunks, 0, data);
  };
  auto check = [&](int step) {
    const auto& table = sm->chunk_table();
    std::map<uint64_t, uint64_t> spans;  // position -> size, over every chunk with a place
    uint64_t covered = 0;
    auto add = [&](uint64_t pos, uint32_t idx, const char* what) {
      uint64_t size = table[idx].size();
      ASSERT_EQ(pos % size, 0u) << what << " step " << step;
      ASSERT_TRUE(spans.emplace(pos, size).second) << what << " twice at " << pos << " step " << step;
      covered += size;
    };
    for (auto& [first, l] : live) {
      auto walked = sm->piece_chunks(first);
      ASSERT_TRUE(walked) << step;
      ASSERT_EQ(*walked, l.chunks) << step;
      ASSERT_GE(l.chunks.capacity(), l.len);
      for (auto [pos, idx] : l.chunks.parts) {
        if (pos != kNoPos) add(pos, idx, "piece chunk");
      }
    }
    std::set<uint32_t> deferred;
    for (auto [pos, idx] : sm->deferred_free()) {
      deferred.insert(idx);
      if (pos != kNoPos) add(pos, idx, "deferred chunk");
    }
    for (int k = 0; k <= kEmptySet; ++k) {
      for (auto [pos, idx] : sm->free_set(k)) {
        ASSERT_TRUE(table[idx].is_free());
        if (k < kEmptySet) {
          ASSERT_EQ(table[idx].size_exp, class_exp_of(k));
          ASSERT_EQ(table[idx].position(), pos);
          add(pos, idx, "free chunk");
        } else {
          ASSERT_EQ(table[idx].size_exp, 0);
        }
      }
    }
    // Free entries outside the deferred frees are exactly the free sets' members.
    size_t free_entries = 0, in_sets = 0;
    for (uint32_t i = 0; i < table.size(); ++i) free_entries += table[i].is_free() && !deferred.contains(i);
    for (int k = 0; k <= kEmptySet; ++k) in_sets += sm->free_set(k).size();
    ASSERT_EQ(free_entries, in_sets) << step;
    // No overlaps, and the chunks cover the chunk area without gaps.
    uint64_t at = sm->head().table_end;
    for (auto [pos, size] : spans) {
      ASSERT_EQ(pos, at) << "gap or overlap at step " << step;
      at += size;
    }
    ASSERT_EQ(covered, sm->head().area_len) << step;
    ASSERT_LE(at, sm->file().mapped_len());
  };

  for (int step = 0; step < 600; ++step) {
    uint64_t op = rng() % 10;
    if (op < 4 || live.empty()) {
      Live l{alloc(random_len()), 0, uint8_t(rng())};
      l.len = std::min<uint64_t>(l.chunks.capacity(), rng() % (l.chunks.capacity() + 1));
      fill(l);
      live.emplace(l.chunks.first_index(), l);
    } else {
      auto it = std::next(live.begin(), rng() % live.size());
      Live& l = it->second;
      // Bytes written earlier are still there.
      std::vector<uint8_t> back(l.len);
      sm->read_at(l.chunks, 0, back);
      for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], uint8_t(l.seed + i * 31)) << step;
      if (op < 8) {
        uint64_t len = random_len();
        ASSERT_TRUE(sm->resize_piece(l.chunks, len));
        ASSERT_EQ(l.chunks.first_index(), it->first);
        // A resize keeps the bytes below both lengths.
        l.len = std::min(l.len, len);
        sm->read_at(l.chunks, 0, std::span(back).first(l.len));
        for (size_t i = 0; i < l.len; ++i) ASSERT_EQ(back[i], uint8_t(l.seed + i * 31)) << step;
      } else if (op == 8) {
        ASSERT_TRUE(sm->release_piece(it->first));
        live.erase(it);
      } else {
        sm->free_deferred();
      }
    }
    check(step);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kdb
