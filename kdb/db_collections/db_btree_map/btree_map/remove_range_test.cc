#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <set>

#include "kdb/db_collections/db_btree_map/testing/btree_box_checker.h"
#include "kdb/db_collections/db_btree_map/testing/btree_map_fixture.h"

namespace kdb {
namespace {

using testing::run;

using testing::k3;

class SetEditTest : public testing::BTreeMapFixture<uint64_t, void> {
 protected:
  void SetUp() override {
    BTreeMapFixture::SetUp();
    editor();
  }
};

// Removal never merges nodes: cycles of growth and thinning leave underfull leaves behind. Each cycle adds
// random keys and removes most of them again in short ranges; the stored tree stays sound and the nodes
// per entry stay bounded by the emptied leaves being dropped.
TEST_F(SetEditTest, ChurnKeepsTheTreeSoundAndReportsItsFill) {
  std::mt19937_64 rng(11);
  std::set<uint64_t> model;
  for (int cycle = 0; cycle < 12; ++cycle) {
    for (int i = 0; i < 3000; ++i) {
      uint64_t k = rng() % 1'000'000;
      ASSERT_TRUE(run(ed->insert(*locked, k3(k))));
      model.insert(k);
    }
    for (int i = 0; i < 700; ++i) {
      uint64_t a = rng() % 1'000'000;
      auto r = run(ed->remove_range(*locked, TreeEntry::search_key(k3(a)), TreeEntry::search_key(k3(a + 1200))));
      ASSERT_TRUE(r) << r.error().message();
      auto lo = model.lower_bound(a);
      auto hi = model.upper_bound(a + 1200);
      ASSERT_EQ(*r, uint64_t(std::distance(lo, hi)));
      model.erase(lo, hi);
    }
    ASSERT_TRUE(run(ed->flush(*locked)));
    ASSERT_EQ(run(testing::check_btree_box(*locked, *box)), "") << "cycle " << cycle;
    ASSERT_EQ(ed->info().len, model.size());
    const double per_entry = double(ed->stored_node_count()) / double(model.size());
    std::cout << "[ churn ] cycle " << cycle << ": " << model.size() << " entries, height " << int(ed->info().height)
              << ", " << ed->stored_node_count() << " nodes, " << per_entry << " nodes per entry\n";
    // A 256-byte chunk holds at least 25 of these keys when full.
    EXPECT_LT(per_entry, 0.5);
  }
}

TEST_F(SetEditTest, RemovingEverythingEmptiesTheList) {
  for (uint64_t k = 0; k < 5000; ++k) ASSERT_TRUE(run(ed->insert(*locked, k3(k * 7))));
  ASSERT_TRUE(run(ed->flush(*locked)));
  EXPECT_GE(ed->info().height, 2);
  auto r = run(ed->remove_range(*locked, TreeEntry::search_key(k3(0)), std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5000u);
  EXPECT_EQ(ed->info().height, 0);
  ASSERT_TRUE(run(ed->flush(*locked)));
  EXPECT_EQ(ed->stored_node_count(), 0u);
  EXPECT_EQ(run(testing::check_btree_box(*locked, *box)), "");
  EXPECT_EQ(*run(ed->remove_range(*locked, TreeEntry::search_key(k3(0)), std::nullopt)), 0u);
}

// A set whose leaf holds a key three times: inserting the key keeps the copy under the cursor and removes
// the others.
TEST_F(SetEditTest, InsertKeepsOneCopyOfARepeatedKey) {
  ed.reset();
  {
    auto list = run(map->inner->data.lock(*locked)).value();
    DBBtreeDataInfoWithMeta& info = list.meta();
    info.height = 1;
    info.len = 5;
    info.value_ordered = true;
    std::vector<TreeEntry> leaf;
    for (uint64_t k : {5, 7, 7, 7, 9}) leaf.push_back(TreeEntry{k3(k), TrunkOrLeaf::leaf_of(0), std::nullopt});
    std::vector<std::vector<uint8_t>> chunk{
        node_encode(info, *NodeLayout::compute(leaf, true, true, map_shape_of(info)), leaf)};
    ASSERT_TRUE(run(list.append(*locked, std::span<const std::vector<uint8_t>>(chunk))));
    list.marks |= kFixedBytesMetaChanged;
    ASSERT_TRUE(run(list.save_info(*locked)));
  }
  auto r = run(editor().insert(*locked, k3(7)));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(ed->info().len, 3u);
  std::vector<uint64_t> held;
  for (const auto& e : ed->path().back().entries) held.push_back(e.key[0]);
  EXPECT_EQ(held, (std::vector<uint64_t>{5, 7, 9}));
  ASSERT_TRUE(run(ed->flush(*locked)));
  EXPECT_EQ(run(testing::check_btree_box(*locked, *box)), "");
}

// The budget flush puts the cursor back where it stood, both ends included.
TEST_F(SetEditTest, BudgetFlushRestoresTheCursor) {
  for (uint64_t k = 0; k < 3000; ++k) ASSERT_TRUE(run(ed->insert(*locked, k3(k * 3))));
  ed->set_node_budget(1);
  struct Case {
    const char* name;
    uint64_t key;
    int where;  // 0 on the entry, -1 before the first entry, 1 past the last
  };
  for (Case c : {Case{"entry", 2997, 0}, Case{"before first", 0, -1}, Case{"past last", 8997, 1}}) {
    ASSERT_TRUE(run(ed->seek_ceil(*locked, TreeEntry::search_key(k3(c.key)))));
    // Touch a node so that there is something to write.
    ASSERT_TRUE(run(ed->insert(*locked, k3(c.key + 1))));
    ASSERT_TRUE(run(ed->seek_ceil(*locked, TreeEntry::search_key(k3(c.key)))));
    EditorNode* leaf = const_cast<EditorNode*>(&ed->path().back());
    if (c.where < 0) leaf->position = kBeforeFirst;
    if (c.where > 0) leaf->position = leaf->entries.size();
    auto r = run(ed->flush_if_over_budget(*locked));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_TRUE(ed->node_cache().empty()) << c.name;  // written out
    const EditorNode& after = ed->path().back();
    if (c.where < 0) {
      EXPECT_EQ(after.position, kBeforeFirst) << c.name;
      EXPECT_EQ(after.entries.front().key[0], 0u) << c.name;
    } else if (c.where > 0) {
      EXPECT_EQ(after.position, after.entries.size()) << c.name;
      EXPECT_EQ(after.entries.back().key[0], 8998u) << c.name;  // the greatest key, added above
    } else {
      EXPECT_EQ(after.entries[after.position].key[0], c.key) << c.name;
    }
  }
}

}  // namespace
}  // namespace kdb
