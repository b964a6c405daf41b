/*
 * Checks best-fit lookup and entry moves on free-space maps kept in a test database. The fixture
 * creates the map in a new box, either empty or with one leaf written directly as an encoded
 * chunk. Its find and relist helpers each lock the storage and open an editor of their own, so a
 * change reaches the next lookup only through the flush that ends relist. The last test instead
 * keeps one editor throughout and compares its answers with an ordered set.
 */
#include "kdb/db_collections/db_bytes_list/free_info_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;

// A free-space map of one leaf holding (room, block) entries, written as an encoded chunk.
class FreeInfoMapTest : public testing::TestDB {
 protected:
  // `listed` must already be ordered by room and then block, since the entries are encoded in the
  // order given, and must fit in one chunk.
  void build(std::vector<std::pair<uint64_t, uint64_t>> listed, bool equal_rooms) {
    auto sc = run(DBStorageContext::lock(*db));
    auto box = run(sc.create_box_direct(0));
    ASSERT_TRUE(box);
    auto created = run(FreeInfoMap::create(sc, DBBox(*box), kFreeInfoMapChunkSize, true));
    ASSERT_TRUE(created) << created.error().message();
    map.emplace(std::move(*created));
    if (listed.empty()) return;
    auto locked = run(map->inner->data.lock(sc)).value();
    DBBtreeDataInfoWithMeta& info = locked.meta();
    // The leaf is appended without an editor, so height, length and the ordering flag have to be
    // set by hand to match it.
    info.height = 1;
    info.len = listed.size();
    info.value_ordered = equal_rooms;
    std::vector<TreeEntry> entries;
    for (auto [room, block] : listed) entries.push_back(TreeEntry{{room, 0, 0}, TrunkOrLeaf::leaf_of(block), {}});
    auto layout = NodeLayout::compute(entries, true, true, map_shape_of(info));
    ASSERT_TRUE(layout);
    std::vector<std::vector<uint8_t>> chunks{node_encode(info, *layout, entries)};
    ASSERT_TRUE(run(locked.append(sc, std::span<const std::vector<uint8_t>>(chunks))));
    locked.marks |= kFixedBytesMetaChanged;
    ASSERT_TRUE(run(locked.save_info(sc)));
  }

  std::optional<uint64_t> find(uint64_t need) {
    auto sc = run(DBStorageContext::lock(*db));
    auto ed = run(map->editor(sc)).value();
    auto found = run(ListFreeInfoMap::find_room(ed, need, sc));
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(std::nullopt);
  }

  // Moves block b's entry from room o to room n (0: none) in an editor of its own, and writes the map.
  DBResult<void> relist(uint64_t b, uint64_t o, uint64_t n) {
    auto sc = run(DBStorageContext::lock(*db));
    auto ed = run(map->editor(sc)).value();
    // A failed edit returns before the flush, so the stored map keeps its earlier entries.
    if (auto r = run(ListFreeInfoMap::apply_edits(ed, sc, b, o, n)); !r) return r;
    return run(ed.flush(sc));
  }

  uint64_t stored_len() {
    auto sc = run(DBStorageContext::lock(*db));
    return run(map->editor(sc)).value().info().len;
  }

  std::optional<FreeInfoMap::Raw> map;
};

TEST_F(FreeInfoMapTest, BestFitTakesTheLeastRoomThatSufficesAndTheSmallestBlockAmongEquals) {
  build({{100, 7}, {300, 2}, {300, 5}, {800, 1}}, true);
  struct Case {
    uint64_t need;
    std::optional<uint64_t> block;
  };
  // A need of 101 lies between rooms 100 and 300, so it gets block 2, the smaller id of the two at
  // 300; 801 exceeds the greatest room and gets none.
  const Case cases[] = {
      {1, 7}, {100, 7}, {101, 2}, {300, 2}, {301, 1}, {800, 1}, {801, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.need), c.block) << "need " << c.need;
}

TEST_F(FreeInfoMapTest, AnEmptyMapHasNoRoom) {
  build({}, false);
  EXPECT_EQ(find(1), std::nullopt);
}

TEST_F(FreeInfoMapTest, MovingNoEntryToNoEntryChangesNothing) {
  build({{100, 7}}, false);
  auto sc = run(DBStorageContext::lock(*db));
  auto ed = run(map->editor(sc)).value();
  // Block 7 is listed at 100, yet old room 0 skips the removal and new room 0 skips the insertion,
  // so its entry stays.
  EXPECT_TRUE(run(ListFreeInfoMap::apply_edits(ed, sc, 7, 0, 0)));
  EXPECT_EQ(ed.info().len, 1u);
}

TEST_F(FreeInfoMapTest, EntriesAreAddedMovedAndDroppedAsABlocksRoomChanges) {
  build({}, false);
  ASSERT_TRUE(relist(7, 0, 500));
  ASSERT_TRUE(relist(3, 0, 200));
  EXPECT_EQ(find(150), 3u);
  ASSERT_TRUE(relist(3, 200, 900)) << "block 3 gained room";
  // Block 3 now has 900, which leaves block 7 with 500 as the least room that covers 150.
  EXPECT_EQ(find(150), 7u);
  EXPECT_EQ(find(600), 3u);
  EXPECT_EQ(stored_len(), 2u);
  ASSERT_TRUE(relist(7, 500, 0)) << "block 7 fell below the threshold";
  EXPECT_EQ(find(150), 3u);
  EXPECT_EQ(stored_len(), 1u);
  ASSERT_TRUE(relist(3, 900, 900 + 1));
  ASSERT_TRUE(relist(3, 901, 0));
  // Even the smallest need finds nothing, so the move from 900 to 901 left no stale entry behind.
  EXPECT_EQ(find(1), std::nullopt);
  EXPECT_EQ(stored_len(), 0u);
}

TEST_F(FreeInfoMapTest, ARemovalOfAnEntryThatIsNotThereFails) {
  build({}, false);
  ASSERT_TRUE(relist(7, 0, 500));
  struct Case {
    uint64_t block, room;
  };
  // Another room for the block, another block for the room, and the entry already gone.
  for (const Case& c : {Case{7, 400}, Case{8, 500}}) {
    auto r = relist(c.block, c.room, 0);
    ASSERT_FALSE(r) << c.block << " " << c.room;
    EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
    EXPECT_EQ(r.error().text(), "BytesList free info not match");
  }
  // Both refused removals left block 7 listed at 500.
  EXPECT_EQ(find(500), 7u);
  ASSERT_TRUE(relist(7, 500, 0));
  EXPECT_EQ(relist(7, 500, 0).error().text(), "BytesList free info not match");
}

TEST_F(FreeInfoMapTest, EqualRoomsInsertedInAnyOrderAnswerTheSmallestBlock) {
  build({}, false);
  ASSERT_TRUE(relist(9, 0, 300));
  ASSERT_TRUE(relist(5, 0, 300));
  ASSERT_TRUE(relist(2, 0, 300));
  ASSERT_TRUE(relist(2, 0, 300)) << "an entry already there stays once";
  EXPECT_EQ(stored_len(), 3u);
  EXPECT_EQ(find(300), 2u);
  ASSERT_TRUE(relist(2, 300, 0));
  EXPECT_EQ(find(300), 5u) << "the other blocks of that room stay listed";
  // Block 5 drops to 100: a need of 101 must pass over it to block 9 at 300, while a need of 100
  // still finds it.
  ASSERT_TRUE(relist(5, 300, 100));
  EXPECT_EQ(find(101), 9u);
  EXPECT_EQ(find(100), 5u);
}

// Enough blocks for a tree of several levels, moved about in one editor; best fit is checked against a model.
TEST_F(FreeInfoMapTest, BestFitOverManyBlocksMatchesAnOrderedModel) {
  build({}, false);
  std::set<std::pair<uint64_t, uint64_t>> model;  // (room, block)
  // Current room of each block, indexed by id, with 0 for unlisted; ids start at 1, so element 0
  // is unused.
  std::vector<uint64_t> room_of(3001, 0);
  auto sc = run(DBStorageContext::lock(*db));
  auto ed = run(map->editor(sc)).value();
  auto set_room = [&](uint64_t b, uint64_t n) {
    ASSERT_TRUE(run(ListFreeInfoMap::apply_edits(ed, sc, b, room_of[b], n))) << "block " << b;
    model.erase({room_of[b], b});
    if (n != 0) model.insert({n, b});
    // Updated last, because both the edit and the model's erase need the old room.
    room_of[b] = n;
  };
  // Rooms are multiples of 16 from 16 to 1552, so 3,000 blocks share at most 97 rooms and equal
  // rooms are common.
  for (uint64_t b = 1; b <= 3000; ++b) set_room(b, (b * 37 % 97 + 1) * 16);
  // Every third block changes: block 1 moves from 608 to 192, while block 4, being even, is
  // dropped.
  for (uint64_t b = 1; b <= 3000; b += 3) set_room(b, b % 2 == 0 ? 0 : (b * 11 % 89 + 1) * 16);
  ASSERT_TRUE(run(ed.flush(sc)));
  // More than one level is required, or the lookups below would not cross between leaves.
  EXPECT_GT(ed.info().height, 1u);
  EXPECT_EQ(ed.info().len, model.size());
  // Steps of 15 against rooms spaced by 16 vary the distance to the next room; the last need,
  // 1561, is above every room and expects none.
  for (uint64_t need = 1; need <= 98 * 16 + 1; need += 15) {
    auto it = model.lower_bound({need, 0});
    std::optional<uint64_t> want;
    if (it != model.end()) want = it->second;
    auto got = run(ListFreeInfoMap::find_room(ed, need, sc));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want) << "need " << need;
  }
}

}  // namespace
}  // namespace kdb
