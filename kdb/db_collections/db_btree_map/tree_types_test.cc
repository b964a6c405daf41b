/*
 * Checks, in memory and without a database, how entries compare and how positions are found among
 * a node's sorted entries. Small hand-built nodes and search keys go through the search functions,
 * which decide each step with the same comparison that later tests call directly. Results come
 * back as `DBResult`, so a test confirms success or failure before it reads the index or the
 * error. The remaining tests cover the order of split keys and the error texts of value accessors
 * used on the wrong kind of entry.
 */
#include "kdb/db_collections/db_btree_map/tree_types.h"

#include <gtest/gtest.h>

#include <vector>

namespace kdb::tree_types_test {
namespace {

// Entries keep the order given and nothing sorts them, so callers must list keys ascending, and
// values ascending within equal keys when a bound is used.
std::vector<TreeEntry> leaves(std::initializer_list<std::pair<uint64_t, uint64_t>> kv) {
  std::vector<TreeEntry> out;
  for (auto [k, v] : kv) out.push_back(TreeEntry{{k, 0, 0}, TrunkOrLeaf::leaf_of(v), std::nullopt});
  return out;
}

// Without a bound the comparison stops at the key, so the probe equals an entry of that key
// whatever its value.
TreeEntry probe(uint64_t k, std::optional<uint64_t> bound = std::nullopt) {
  return TreeEntry::search_key({k, 0, 0}, bound);
}

TEST(TreeNodeSearch, HitsAndFloors) {
  auto e = leaves({{10, 0}, {20, 0}, {30, 0}});
  struct Case {
    uint64_t key;
    size_t index;
    bool found;
  };
  // For 25 the first midpoint is 20 and the next entry, 30, is already above, so the search ends
  // at index 1 as a floor.
  for (Case c : {Case{25, 1, false}, Case{20, 1, true}, Case{30, 2, true}, Case{10, 0, true}, Case{11, 0, false}}) {
    auto r = TreeNode::search(e, probe(c.key), true);
    ASSERT_TRUE(r) << c.key;
    EXPECT_EQ(r->index, c.index) << c.key;
    EXPECT_EQ(r->found, c.found) << c.key;
  }
}

TEST(TreeNodeSearch, KeyOutsideTheNodeIsADataError) {
  auto e = leaves({{10, 0}, {20, 0}});
  auto r = TreeNode::search(e, probe(5), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
  // 21 lies above the last entry. The search refuses it instead of giving index 1 as the floor,
  // because nothing in the node bounds it from above.
  EXPECT_FALSE(TreeNode::search(e, probe(21), true));
  EXPECT_FALSE(TreeNode::search({}, probe(5), true));
}

TEST(TreeNodeSearch, FirstOfEqualEntries) {
  auto e = leaves({{10, 0}, {20, 1}, {20, 2}, {20, 3}, {30, 0}});
  // The binary search lands on index 2, the middle of the run. Index 1 is equal too and index 0 is
  // not, so narrowing ends at 1.
  EXPECT_EQ(*TreeNode::search_first(e, probe(20), true, true), 1u);
  EXPECT_EQ(*TreeNode::search_first(e, probe(20), true, false), 2u);
  auto all_equal = leaves({{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}});
  EXPECT_EQ(*TreeNode::search_first(all_equal, probe(7), true, true), 0u);
  auto run_at_end = leaves({{1, 0}, {2, 0}, {3, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}});
  // Here the first midpoint, 3, already starts the run: the entry before it differs, so no
  // narrowing takes place.
  EXPECT_EQ(*TreeNode::search_first(run_at_end, probe(7), true, true), 3u);
}

TEST(TreeNodeSearch, CheckInsertPos) {
  auto e = leaves({{10, 0}, {20, 0}, {30, 0}});
  struct Case {
    uint64_t key;
    uint64_t pos;
    bool accepted;
  };
  // 20 is refused at position 0 because the next entry equals it. 1000 is accepted at position 2,
  // since past the last entry there is no neighbour to check, whereas `search` would report an
  // error for that key.
  for (Case c : {Case{15, 0, true}, Case{20, 0, false}, Case{20, 1, true}, Case{5, 0, false}, Case{30, 2, true},
                 Case{1000, 2, true}, Case{1000, 3, false}, Case{25, 2, false}}) {
    auto r = TreeNode::check_insert_pos(e, probe(c.key), c.pos, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.accepted) << c.key << " at " << c.pos;
  }
}

TEST(TreeEntryCmp, ValueBoundsAtLeafAndTrunkLevel) {
  // A value-ordered leaf: key 5 with values 3 and 7.
  auto e = leaves({{5, 3}, {5, 7}});
  // Bound 5 falls between the stored values 3 and 7, so the floor is the entry holding 3 even
  // though the keys are equal.
  auto hit = TreeNode::search(e, probe(5, 5), true);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 0u);
  EXPECT_FALSE(hit->found);
  EXPECT_EQ(*TreeEntry::cmp_key(probe(5), e[0], true), std::strong_ordering::equal);
  EXPECT_EQ(*TreeEntry::cmp_key(probe(5), e[1], true), std::strong_ordering::equal);

  // Above the leaves the bound meets the separator's extra; a separator without one is equal.
  TreeEntry sep{{5, 0, 0}, TrunkOrLeaf::trunk(9), 4};
  EXPECT_EQ(*TreeEntry::cmp_key(probe(5, 3), sep, false), std::strong_ordering::less);
  sep.extra.reset();
  EXPECT_EQ(*TreeEntry::cmp_key(probe(5, 3), sep, false), std::strong_ordering::equal);
}

// Every part orders as an unsigned number, and a later part decides only when the earlier ones are equal.
TEST(TreeEntryCmp, KeysOrderPartByPartUnsigned) {
  // The top bit alone: a signed comparison would take it as negative and reverse these cases.
  constexpr uint64_t kTop = uint64_t{1} << 63;
  struct Case {
    TreeKey a, b;
    std::strong_ordering want;
  };
  for (Case c : {Case{{1, 0, 0}, {kTop, 0, 0}, std::strong_ordering::less},
                 Case{{~uint64_t{0}, 0, 0}, {kTop, 0, 0}, std::strong_ordering::greater},
                 Case{{5, 1, 0}, {5, 0, ~uint64_t{0}}, std::strong_ordering::greater},
                 Case{{5, 2, 1}, {5, 2, kTop}, std::strong_ordering::less},
                 Case{{0, kTop, 0}, {0, 1, kTop}, std::strong_ordering::greater},
                 Case{{1, 0, 0}, {0, ~uint64_t{0}, ~uint64_t{0}}, std::strong_ordering::greater},
                 Case{{9, 9, 9}, {9, 9, 9}, std::strong_ordering::equal}}) {
    EXPECT_EQ(cmp_tree_keys(c.a, c.b), c.want) << c.a[0] << "/" << c.a[1] << "/" << c.a[2];
    for (bool leaf : {true, false}) {
      TreeEntry entry{c.b, leaf ? TrunkOrLeaf::leaf_of(0) : TrunkOrLeaf::trunk(0), std::nullopt};
      EXPECT_EQ(*TreeEntry::cmp_key(TreeEntry::search_key(c.a), entry, leaf), c.want) << c.a[0] << " leaf " << leaf;
    }
  }
  // The value bound of equal keys orders unsigned too, against the stored value and against a separator's extra.
  EXPECT_EQ(*TreeEntry::cmp_key(probe(5, kTop), leaves({{5, 1}})[0], true), std::strong_ordering::greater);
  TreeEntry sep{{5, 0, 0}, TrunkOrLeaf::trunk(9), kTop};
  EXPECT_EQ(*TreeEntry::cmp_key(probe(5, 1), sep, false), std::strong_ordering::less);
}

TEST(TreeEntryCmp, TrunkEntryAtLeafLevelIsADataError) {
  // The bound in the probe matters: without one, equal keys compare as equal before the entry's
  // value is looked at, and no error arises.
  TreeEntry trunk{{5, 0, 0}, TrunkOrLeaf::trunk(1), std::nullopt};
  auto r = TreeEntry::cmp_key(probe(5, 1), trunk, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
  EXPECT_EQ(r.error().text(), "call on wrong branch of TrunkOrLeaf");
  std::vector<TreeEntry> node{trunk};
  EXPECT_FALSE(TreeNode::search(node, probe(5, 1), true));
}

TEST(TreeKeys, PartsOrderLexicographically) {
  // A thumbnail-shaped key: the 16-bit part decides first.
  TreeKey a{1, 0, 0};
  TreeKey b{0, 9, 9};
  EXPECT_GT(a, b);
  // Identifiers order as their 16 stored bytes.
  klib::IdV1 lo{0x0100, 0};  // stored bytes 00 01 00 ...
  klib::IdV1 hi{0x0001, 0};  // stored bytes 01 00 00 ...
  EXPECT_LT(BTreeKeyTraits<klib::IdV1>::to_parts(lo), BTreeKeyTraits<klib::IdV1>::to_parts(hi));
  // The sixteen bytes all differ, so swapped halves or misplaced bytes would break the round trip.
  klib::IdV1 id{0x1122334455667788, 0x99AABBCCDDEEFF00};
  EXPECT_EQ(BTreeKeyTraits<klib::IdV1>::from_parts(BTreeKeyTraits<klib::IdV1>::to_parts(id)), id);
}

TEST(TrunkOrLeafAccess, WrongKindTexts) {
  EXPECT_EQ(TrunkOrLeaf::trunk(1).to_val().error().text(), "unexpect to_val call on trunk val");
  EXPECT_EQ(TrunkOrLeaf::leaf_of(1).to_idx().error().text(), "unexpect to_idx call on leaf val");
  // `leaf` and `to_val` both refuse a trunk entry, but each with its own text.
  EXPECT_EQ(TrunkOrLeaf::trunk(1).leaf().error().text(), "call on wrong branch of TrunkOrLeaf");
  EXPECT_EQ(*TrunkOrLeaf::trunk(7).to_idx(), 7u);
  EXPECT_EQ(*TrunkOrLeaf::leaf_of(8).to_val(), 8u);
}

}  // namespace
}  // namespace kdb::tree_types_test
