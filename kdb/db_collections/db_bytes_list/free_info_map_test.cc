#include "kdb/db_collections/db_bytes_list/free_info_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;

// A free-space map of one leaf holding (room, block) entries, written as an encoded chunk.
class FreeInfoMapTest : public testing::TestDB {
 protected:
  void build(std::vector<std::pair<uint64_t, uint64_t>> listed, bool equal_rooms) {
    auto sc = run(DBStorageContext::lock(*db));
    auto box = run(sc.create_box_direct(0));
    ASSERT_TRUE(box);
    auto created = run(FreeInfoMap::create(sc, DBBox(*box), kFreeInfoMapChunkSize, true));
    ASSERT_TRUE(created) << created.error().message();
    map.emplace(std::move(*created));
    if (listed.empty()) return;
    auto locked = run(map->inner->data.lock());
    DBBtreeDataInfoWithMeta& info = locked.meta();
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
    auto ed = run(map->editor());
    auto found = run(ListFreeInfoMap::find_room(ed, need, sc));
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(std::nullopt);
  }

  std::optional<FreeInfoMap::Raw> map;
};

TEST_F(FreeInfoMapTest, BestFitTakesTheLeastRoomThatSufficesAndTheSmallestBlockAmongEquals) {
  build({{100, 7}, {300, 2}, {300, 5}, {800, 1}}, true);
  struct Case {
    uint64_t need;
    std::optional<uint64_t> block;
  };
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
  auto ed = run(map->editor());
  EXPECT_TRUE(run(ListFreeInfoMap::apply_edits(ed, sc, 7, 0, 0)));
  EXPECT_EQ(ed.info().len, 1u);
}

}  // namespace
}  // namespace kdb
