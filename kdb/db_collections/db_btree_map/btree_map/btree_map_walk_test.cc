// Long walks: a walk past the node budget keeps the unchanged leaves it passed out of the node cache, while
// the leaves it changed stay until they are saved. A step into a leaf that is read reads it in its stored
// bytes; edits started from there see the leaf as it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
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

  // One step, without awaiting where it can.
  bool step() {
    auto moved = ed->next_now(*locked);
    if (!moved) moved = run(ed->next(*locked));
    EXPECT_TRUE(*moved) << moved->error().message();
    return *moved && **moved;
  }

  // The index of each leaf's first entry, from a walk that reads the path (and so decodes every leaf).
  std::vector<uint64_t> leaf_starts() {
    std::vector<uint64_t> starts;
    uint64_t last_leaf = ~uint64_t{0};
    EXPECT_TRUE(*run(ed->seek_first(*locked)));
    for (uint64_t i = 0;; ++i) {
      if (ed->path().back().node_id != last_leaf) starts.push_back(i);
      last_leaf = ed->path().back().node_id;
      if (!step()) return starts;
    }
  }

  // Every entry by a walk from the first one, stepping without awaiting and reading the cursor in place.
  std::map<uint64_t, uint64_t> walk_all() {
    std::map<uint64_t, uint64_t> seen;
    if (!*run(ed->seek_first(*locked))) return seen;
    do {
      auto at = ed->cursor_entry();
      EXPECT_TRUE(at);
      if (at) seen.emplace(at->key[0], at->value.payload());
    } while (step());
    return seen;
  }
};

TEST_F(WalkTest, EditsFromEveryCursorStateMatchTheModel) {
  ASSERT_NO_FATAL_FAILURE(fill());
  std::map<uint64_t, uint64_t> model;
  for (uint64_t k = 0; k < kKeys; ++k) model[k * 2] = k;
  using Model = std::map<uint64_t, uint64_t>;
  // Where the cursor stands, in entries from the first, given the leaves' first entries; `seek` takes it
  // there by a seek instead of steps (the leaf is then decoded).
  struct State {
    const char* name;
    std::function<uint64_t(const std::vector<uint64_t>&)> at;
    bool seek = false;
  };
  const std::vector<State> states{
      {"fresh seek", [](const auto& s) { return s[2] + 3; }, true},
      {"mid-leaf, as stored", [](const auto& s) { return s[2] + 3; }},
      {"first entry of a leaf entered by a step", [](const auto& s) { return s[3]; }},
      {"last entry of a leaf", [](const auto& s) { return s[3] - 1; }},
      {"the map's end", [](const auto&) { return ~uint64_t{0}; }},
  };
  // An edit around the cursor's key (the last key at the map's end), made to both.
  struct Edit {
    const char* name;
    std::function<void(BTreeMapEditor&, DBContextWriteLocked&, Model&, uint64_t)> apply;
    bool keeps_cursor = false;
  };
  const std::vector<Edit> edits{
      {"insert beside the cursor",
       [](auto& e, auto& ctx, Model& m, uint64_t k) {
         EXPECT_TRUE(*run(e.insert(ctx, {k + 1, 0, 0}, 7)));
         m[k + 1] = 7;
       }},
      {"replace the cursor's value",
       [](auto& e, auto& ctx, Model& m, uint64_t k) {
         EXPECT_TRUE(*run(e.insert(ctx, {k, 0, 0}, 99)));
         m[k] = 99;
       }},
      {"insert far away",
       [](auto& e, auto& ctx, Model& m, uint64_t) {
         uint64_t k = 1;
         while (m.contains(k)) k += 2;
         EXPECT_TRUE(*run(e.insert(ctx, {k, 0, 0}, 5)));
         m[k] = 5;
       }},
      {"remove from the cursor on past its leaf",
       [](auto& e, auto& ctx, Model& m, uint64_t k) {
         auto end = m.upper_bound(k + 120);
         const uint64_t n = std::distance(m.lower_bound(k), end);
         EXPECT_EQ(*run(e.remove_range(ctx, TreeEntry::search_key({k, 0, 0}), TreeEntry::search_key({k + 120, 0, 0}))),
                   n);
         m.erase(m.lower_bound(k), end);
       }},
      {"get further on, then walk on",
       [](auto& e, auto& ctx, Model& m, uint64_t k) {
         auto it = m.upper_bound(k + 200);
         if (it == m.end()) return;
         EXPECT_EQ(*run(e.get(ctx, {it->first, 0, 0})), it->second);
       }},
      {"save when over the budget, keeping the cursor",
       [](auto& e, auto& ctx, Model&, uint64_t) {
         e.set_node_budget(0);
         EXPECT_TRUE(run(e.flush_if_over_budget(ctx)));
         e.set_node_budget(kBudget);
       },
       true},
      {"save", [](auto& e, auto& ctx, Model&, uint64_t) { EXPECT_TRUE(run(e.flush(ctx))); }},
  };
  for (const State& state : states) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(std::string(state.name) + ", " + edit.name);
      const auto starts = leaf_starts();
      ASSERT_GT(starts.size(), 4u);
      const uint64_t target = state.at(starts);
      if (state.seek) {
        ASSERT_TRUE(
            *run(ed->seek_ceil(*locked, TreeEntry::search_key({std::next(model.begin(), target)->first, 0, 0}))));
      } else {
        ASSERT_TRUE(*run(ed->seek_first(*locked)));
        for (uint64_t i = 0; i < target && step(); ++i) {
        }
      }
      const auto at = ed->cursor_entry();
      ASSERT_EQ(at.has_value(), target < model.size());
      if (at) {
        ASSERT_EQ(at->key[0], std::next(model.begin(), target)->first);
      }
      edit.apply(*ed, *locked, model, at ? at->key[0] : model.rbegin()->first);
      if (edit.keeps_cursor) {
        const auto now = ed->cursor_entry();
        ASSERT_EQ(now.has_value(), at.has_value());
        if (at) {
          ASSERT_EQ(now->key[0], at->key[0]);
          auto after = model.upper_bound(at->key[0]);
          ASSERT_EQ(step(), after != model.end());
          if (after != model.end()) {
            ASSERT_EQ(ed->cursor_entry()->key[0], after->first);
          }
        }
      }
      ASSERT_EQ(walk_all(), model);
      ASSERT_TRUE(run(ed->flush(*locked)));
      ASSERT_EQ(run(testing::check_btree_box(*locked, *box)), "");
    }
  }
}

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
