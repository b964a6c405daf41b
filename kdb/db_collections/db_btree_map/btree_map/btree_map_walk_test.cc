// Long walks: a walk past the node budget keeps the unchanged leaves it passed out of the node cache, while
// the leaves it changed stay until they are saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kdb/db_collections/db_btree_map/testing/btree_box_checker.h"
#include "kdb/db_collections/db_btree_map/testing/btree_map_fixture.h"

namespace kdb::btree_map_walk_test {
namespace {

using testing::run;

constexpr uint64_t kKeys = 3000;
constexpr uint64_t kBudget = 4;

class WalkTest : public testing::BTreeMapFixture<uint64_t, uint64_t> {
 protected:
  void fill() {
    for (uint64_t k = 0; k < kKeys; ++k) ASSERT_TRUE(run(editor().insert(*locked, {k * 2, 0, 0}, k)));
    ASSERT_TRUE(run(editor().flush(*locked)));
    ed.reset();
    editor().set_node_budget(kBudget);
  }

  uint64_t cached_leaves() const {
    uint64_t n = 0;
    for (const auto& [id, node] : ed->node_cache()) n += node.is_leaf;
    return n;
  }

  // Walks from the first entry to the end, one step at a time, with the budget set once the walk has
  // started (the seek saves first when over it); returns the keys seen.
  std::vector<uint64_t> walk(uint64_t& most_cached) {
    std::vector<uint64_t> keys;
    EXPECT_TRUE(*run(ed->seek_first(*locked)));
    ed->set_node_budget(kBudget);
    for (bool more = true; more;) {
      const EditorNode& leaf = ed->path().back();
      keys.push_back(leaf.entries[leaf.position].key[0]);
      auto step = ed->next_now(*locked);
      if (!step) step = run(ed->next(*locked));
      EXPECT_TRUE(*step);
      more = **step;
      most_cached = std::max(most_cached, cached_leaves());
    }
    return keys;
  }
};

TEST_F(WalkTest, UnchangedLeavesPastTheBudgetAreNotKept) {
  ASSERT_NO_FATAL_FAILURE(fill());
  uint64_t most = 0;
  auto keys = walk(most);
  ASSERT_EQ(keys.size(), kKeys);
  for (uint64_t i = 0; i < kKeys; ++i) ASSERT_EQ(keys[i], i * 2);
  EXPECT_LE(most, kBudget);
  // The dropped leaves read again as stored.
  for (uint64_t k : {uint64_t{0}, kKeys, kKeys * 2 - 2}) EXPECT_EQ(*run(ed->get(*locked, {k, 0, 0})), k / 2);
}

TEST_F(WalkTest, ChangedLeavesStayUntilSaved) {
  ASSERT_NO_FATAL_FAILURE(fill());
  // Odd keys land in leaves all along the tree, with no save before the walk; each changed leaf must
  // survive the walk past it.
  ed->set_node_budget(1000);
  std::vector<uint64_t> added;
  for (uint64_t k = 1; k < kKeys * 2; k += 302) {
    ASSERT_TRUE(run(ed->insert(*locked, {k, 0, 0}, k)));
    added.push_back(k);
  }
  uint64_t most = 0;
  auto keys = walk(most);
  EXPECT_EQ(keys.size(), kKeys + added.size());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  ASSERT_TRUE(run(ed->flush(*locked)));
  EXPECT_EQ(run(testing::check_btree_box(*locked, *box)), "");
  for (uint64_t k : added) EXPECT_EQ(*run(ed->get(*locked, {k, 0, 0})), k);
}

}  // namespace
}  // namespace kdb::btree_map_walk_test
