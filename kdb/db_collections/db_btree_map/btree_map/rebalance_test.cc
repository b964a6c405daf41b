#include <gtest/gtest.h>

#include <vector>

#include "kdb/db_collections/db_btree_map/testing/btree_box_checker.h"
#include "kdb/db_collections/db_btree_map/testing/btree_map_fixture.h"

namespace kdb {
namespace {

using testing::run;

using testing::k3;

// A u64 -> u64 map stored as root 0 over leaves 1..9; leaf i holds the keys 1000 i + {0, 1, 2}, each with
// its key as value. Edits go through one write transaction.
class RebalanceTest : public testing::BTreeMapFixture<uint64_t, uint64_t> {
 protected:
  void SetUp() override {
    BTreeMapFixture::SetUp();
    auto list = run(map->inner->data.lock(*locked)).value();
    DBBtreeDataInfoWithMeta& info = list.meta();
    info.height = 2;
    info.len = 27;
    const MapShape shape = map_shape_of(info);
    std::vector<TreeEntry> root;
    std::vector<std::vector<uint8_t>> chunks(1);
    for (uint64_t i = 1; i <= 9; ++i) {
      root.push_back(TreeEntry{k3(1000 * i), TrunkOrLeaf::trunk(i), std::nullopt});
      std::vector<TreeEntry> leaf;
      for (uint64_t k = 1000 * i; k < 1000 * i + 3; ++k)
        leaf.push_back(TreeEntry{k3(k), TrunkOrLeaf::leaf_of(k), std::nullopt});
      chunks.push_back(node_encode(info, *NodeLayout::compute(leaf, true, true, shape), leaf));
    }
    chunks[0] = node_encode(info, *NodeLayout::compute(root, true, false, shape), root);
    ASSERT_TRUE(run(list.append(*locked, std::span<const std::vector<uint8_t>>(chunks))));
    list.marks |= kFixedBytesMetaChanged;
    ASSERT_TRUE(run(list.save_info(*locked)));
  }

  void remove_leaf(uint64_t i) {
    auto r = run(
        editor().remove_range(*locked, TreeEntry::search_key(k3(1000 * i)), TreeEntry::search_key(k3(1000 * i + 999))));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(*r, 3u);
  }

  std::vector<uint64_t> root_children() {
    const EditorNode* root = nullptr;
    if (!ed->path().empty() && ed->path()[0].node_id == ed->info().root) root = &ed->path()[0];
    if (!root) root = &ed->node_cache().at(ed->info().root);
    std::vector<uint64_t> ids;
    for (const auto& e : root->entries) ids.push_back(e.value.payload());
    return ids;
  }
};

// Freed ids 2, 5 and 8 below next id 10: the live nodes above the live count (7 and 9) take the lowest
// freed ids, in order, and the list is cut at 7.
TEST_F(RebalanceTest, CompactionMovesTheHighestNodesIntoTheLowestFreedIds) {
  for (uint64_t i : {2, 5, 8}) remove_leaf(i);
  auto& e = editor();
  EXPECT_EQ(e.freed_ids(), (std::set<uint64_t>{2, 5, 8}));
  auto first = run(e.rebalance_all(*locked, false));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(*first);  // the root's entries were re-pointed
  EXPECT_EQ(e.freed_ids(), (std::set<uint64_t>{7, 8, 9}));
  EXPECT_EQ(root_children(), (std::vector<uint64_t>{1, 3, 4, 6, 2, 5}));
  EXPECT_EQ(e.child_to_parent().at(2), 0u);
  EXPECT_FALSE(e.child_to_parent().contains(7));
  auto second = run(e.rebalance_all(*locked, true));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  ASSERT_TRUE(run(e.flush(*locked)));
  EXPECT_EQ(e.stored_node_count(), 7u);
  EXPECT_EQ(run(testing::check_btree_box(*locked, *box)), "");
  for (uint64_t k : {7000, 7002, 9001}) EXPECT_EQ(*run(e.get(*locked, k3(k))), k);
}

// Moving the root changes the root id and no parent entry.
TEST_F(RebalanceTest, RelocatingTheRootRewritesNoParent) {
  auto& e = editor();
  BTreeMapEditor::IdSet touched;
  bool changed = false;
  ASSERT_TRUE(run(e.relocate_node(*locked, touched, changed, 0, 12)));
  EXPECT_EQ(e.info().root, 12u);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(touched.empty());
  EXPECT_EQ(e.path().back().change_flags & kMoved, kMoved);
}

// Splits take the freed ids, smallest first, before fresh ones.
TEST_F(RebalanceTest, SplitsHandOutFreedIdsInOrder) {
  remove_leaf(3);
  remove_leaf(6);
  auto& e = editor();
  std::vector<uint64_t> handed;
  for (uint64_t k = 1003; k < 1400 && handed.size() < 3; ++k) {
    auto before = e.new_ids();
    auto r = run(e.insert(*locked, k3(k), k));
    ASSERT_TRUE(r) << r.error().message();
    for (uint64_t id : e.new_ids()) {
      if (!before.contains(id)) handed.push_back(id);
    }
  }
  EXPECT_EQ(handed, (std::vector<uint64_t>{3, 6, 10}));
  ASSERT_TRUE(run(e.flush(*locked)));
  EXPECT_EQ(run(testing::check_btree_box(*locked, *box)), "");
}

// A root left with one child collapses onto it; the child, never read, then moves to id 0.
TEST_F(RebalanceTest, RootCollapseAndTheNewRootMovesDown) {
  for (uint64_t i = 2; i <= 9; ++i) remove_leaf(i);
  auto& e = editor();
  EXPECT_EQ(e.info().height, 2);
  ASSERT_TRUE(run(e.save_nodes(*locked)));
  EXPECT_EQ(e.info().height, 1);
  EXPECT_EQ(e.info().root, 0u);
  ASSERT_TRUE(run(e.flush(*locked)));
  EXPECT_EQ(run(testing::check_btree_box(*locked, *box)), "");
  EXPECT_EQ(*run(e.get(*locked, k3(1001))), 1001u);
}

// The pass gives a context lock back on every way out, and a failed save leaves the editor unusable.
TEST_F(RebalanceTest, FailedSaveRestoresTheLockAndRetiresTheEditor) {
  auto& e = editor();
  ASSERT_TRUE(run(e.insert(*locked, k3(1003), 1)));
  locked->guard().reset();  // the storage lock is one for every context
  DBContext read(*db);
  run(read.lock_into());
  auto r = run(e.save_nodes(read));  // a read context cannot take the changes
  ASSERT_FALSE(r);
  EXPECT_TRUE(read.guard()) << "the lock the context held is held again";
  EXPECT_TRUE(e.unusable());
  read.guard().reset();
  run(locked->lock_into());
  auto after = run(e.get(*locked, k3(1000)));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "btree editor unusable after a failed save");
}

}  // namespace
}  // namespace kdb
