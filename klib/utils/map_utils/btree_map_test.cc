#include "klib/utils/map_utils/btree_map.h"

#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <random>
#include <string>

namespace klib {

// Walks the tree's nodes and checks the shape every operation must keep.
struct BTreeMapTestPeer {
  template <class Map>
  static size_t height(const Map& map) {
    size_t h = 0;
    for (auto* node = map.root_.get(); node; node = node->leaf() ? nullptr : node->children[0].get()) ++h;
    return h;
  }

  // Returns the number of entries; fails the test on a node that is too thin or too full, leaves at
  // different depths, or a child count that does not match.
  template <class Map>
  static size_t check(const Map& map) {
    if (!map.root_) return 0;
    size_t leaf_depth = 0;
    return check_node<Map>(*map.root_, true, 1, leaf_depth);
  }

 private:
  template <class Map, class Node>
  static size_t check_node(const Node& node, bool root, size_t depth, size_t& leaf_depth) {
    constexpr size_t t = Map::kMinDegree;
    if (!root) {
      EXPECT_GE(node.entries.size(), t - 1);
    }
    EXPECT_LE(node.entries.size(), 2 * t - 1);
    if (node.leaf()) {
      if (leaf_depth == 0) leaf_depth = depth;
      EXPECT_EQ(depth, leaf_depth) << "leaves at different depths";
      return node.entries.size();
    }
    EXPECT_EQ(node.children.size(), node.entries.size() + 1);
    size_t n = node.entries.size();
    for (const auto& child : node.children) n += check_node<Map>(*child, false, depth + 1, leaf_depth);
    return n;
  }
};

namespace {

struct IntOrder {
  std::weak_ordering operator()(int stored, int probe) const { return stored <=> probe; }
};
using IntMap = BTreeMap<int, std::string, IntOrder>;

std::map<int, std::string> contents(IntMap& map) {
  std::map<int, std::string> out;
  int previous = INT32_MIN;
  for (auto it = map.lower_bound(INT32_MIN); !it.done(); it.next()) {
    EXPECT_LT(previous, it->key) << "keys out of order";
    previous = it->key;
    out.emplace(it->key, it->value);
  }
  return out;
}

// Random inserts, replacements and removals, checked against std::map after every step, drive the
// splits, borrows from both sides, merges and the root's growth and shrinking.
TEST(BTreeMap, MatchesOrderedMapUnderRandomEdits) {
  std::mt19937 rng(7);
  IntMap map;
  std::map<int, std::string> model;
  for (int step = 0; step < 6000; ++step) {
    int key = static_cast<int>(rng() % 400);
    // More inserts early, more removals late, so the tree both grows deep and empties again.
    bool insert = (rng() % 100) < (step < 3000 ? 70u : 25u);
    if (insert) {
      std::string value = std::to_string(step);
      auto displaced = map.insert(key, value);
      auto it = model.find(key);
      ASSERT_EQ(displaced.has_value(), it != model.end());
      if (displaced) {
        EXPECT_EQ(displaced->key, key);
        EXPECT_EQ(displaced->value, it->second);
      }
      model[key] = value;
    } else {
      auto removed = map.remove(key);
      auto it = model.find(key);
      ASSERT_EQ(removed.has_value(), it != model.end());
      if (removed) {
        EXPECT_EQ(removed->key, key);
        EXPECT_EQ(removed->value, it->second);
        model.erase(it);
      }
    }
    ASSERT_EQ(map.len(), model.size());
    if (step % 50 == 0) {
      ASSERT_EQ(BTreeMapTestPeer::check(map), model.size());
      ASSERT_EQ(contents(map), model);
    }
  }
  for (auto it = model.begin(); it != model.end(); it = model.erase(it)) ASSERT_TRUE(map.remove(it->first));
  EXPECT_EQ(map.len(), 0u);
  EXPECT_EQ(BTreeMapTestPeer::height(map), 1u) << "emptied tree keeps its extra levels";
}

TEST(BTreeMap, LowerBoundAndFind) {
  IntMap map;
  EXPECT_TRUE(map.lower_bound(0).done());
  EXPECT_EQ(map.find(0), nullptr);
  for (int k = 0; k < 1000; k += 2) map.insert(k, std::to_string(k));
  ASSERT_GE(BTreeMapTestPeer::height(map), 3u);
  for (int probe : {-5, 0, 1, 2, 499, 500, 997, 998}) {
    auto it = map.lower_bound(probe);
    ASSERT_FALSE(it.done()) << probe;
    EXPECT_EQ(it->key, probe <= 0 ? 0 : (probe + 1) / 2 * 2) << probe;
  }
  EXPECT_TRUE(map.lower_bound(999).done());
  EXPECT_EQ(map.find(7), nullptr);
  ASSERT_NE(map.find(8), nullptr);
  EXPECT_EQ(map.find(8)->value, "8");
}

}  // namespace
}  // namespace klib
