/*
 * Checks the index built over a target node by node: which steps exist, where they lead and which
 * stretch an alias node stands for. The small cases list the whole index, so node ids are part of
 * what is tested, and a change in the order in which build creates nodes breaks them. The other
 * tests cover targets of distinct units, the length limits and repeated builds.
 */
#include "klib/utils/sequence_tools/seq_sub_piece_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "klib/utils/sequence_tools/testing/letters.h"

namespace klib {
namespace {

using testing::letters;

struct Transition {
  uint32_t from;
  char unit;
  uint32_t to;
  uint16_t end;
};
struct AliasOf {
  uint32_t node;
  uint32_t chain_node;
  uint16_t start;
};
// Both lists must be complete, as their sizes are compared with the counts of the index and an
// unlisted step is expected to fail.
struct IndexCase {
  std::string target;
  std::vector<Transition> transitions;  // all of them
  std::vector<AliasOf> aliases;         // all of them
};

class SubPieceIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(SubPieceIndexTest, BuildsExactlyTheseNodes) {
  const IndexCase& c = GetParam();
  auto idx = SeqSubPieceMatcher::build(letters(c.target));
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->last_pos(), c.target.size() - 1);
  for (const auto& tr : c.transitions) {
    auto step = idx->lookup(tr.from, static_cast<uint8_t>(tr.unit));
    ASSERT_TRUE(step) << tr.from << "," << tr.unit;
    EXPECT_EQ(step->node, tr.to) << tr.from << "," << tr.unit;
    EXPECT_EQ(step->end, tr.end) << tr.from << "," << tr.unit;
  }
  EXPECT_EQ(idx->transition_count(), c.transitions.size());
  for (const auto& al : c.aliases) {
    auto a = idx->alias(al.node);
    ASSERT_TRUE(a) << al.node;
    EXPECT_EQ(a->chain_node, al.chain_node) << al.node;
    EXPECT_EQ(a->start, al.start) << al.node;
  }
  EXPECT_EQ(idx->alias_count(), c.aliases.size());
  for (uint32_t node = 0; node <= c.target.size(); ++node) EXPECT_FALSE(idx->alias(node)) << node;
  // And no other step: not from any node on a unit of the target, nor on units it does not hold.
  std::vector<uint32_t> units = letters(c.target + "z");
  units.push_back(0x4E00);
  // Alias nodes are walked too, and no case lists a step that leaves one: a walk goes on from the
  // alias's chain_node instead.
  for (uint32_t node = 0; node <= c.target.size() + c.aliases.size(); ++node) {
    for (const uint32_t u : units) {
      const bool listed = std::any_of(c.transitions.begin(), c.transitions.end(), [&](const Transition& tr) {
        // Narrowing to char is harmless here: 0x4E00 becomes the zero char, which no case lists,
        // so its lookup is expected to find nothing.
        return tr.from == node && tr.unit == static_cast<char>(u);
      });
      EXPECT_EQ(idx->lookup(node, u).has_value(), listed) << node << "," << u;
    }
  }
}

// Ids follow the order of creation: the chain takes 1 to n, then units first seen after position 0
// get root entries, then come the cross links. In abcdabce the chain is 1 to 8, the root entries
// for b, c, d and e are 9 to 12, and the cross links are 13 and 14. Node 13 is reached from node 7
// on d and stands for target 0 to 3, so its chain node is 4.
INSTANTIATE_TEST_SUITE_P(
    Targets, SubPieceIndexTest,
    ::testing::Values(IndexCase{"x", {{0, 'x', 1, 0}}, {}},
                      IndexCase{"abc",
                                {{0, 'a', 1, 0}, {1, 'b', 2, 1}, {2, 'c', 3, 2}, {0, 'b', 4, 1}, {0, 'c', 5, 2}},
                                {{4, 2, 1}, {5, 3, 2}}},
                      // One cross link from the last chain node back onto the run.
                      IndexCase{"aaa", {{0, 'a', 1, 0}, {1, 'a', 2, 1}, {2, 'a', 3, 2}, {3, 'a', 4, 2}}, {{4, 3, 0}}},
                      // "abc" followed by "e" continues as the second occurrence; "abcda..." goes on from "abcd".
                      IndexCase{"abcdabce",
                                {{0, 'a', 1, 0},
                                 {1, 'b', 2, 1},
                                 {2, 'c', 3, 2},
                                 {3, 'd', 4, 3},
                                 {4, 'a', 5, 4},
                                 {5, 'b', 6, 5},
                                 {6, 'c', 7, 6},
                                 {7, 'e', 8, 7},
                                 {0, 'b', 9, 1},
                                 {0, 'c', 10, 2},
                                 {0, 'd', 11, 3},
                                 {0, 'e', 12, 7},
                                 {7, 'd', 13, 3},
                                 {3, 'e', 14, 7}},
                                {{9, 2, 1}, {10, 3, 2}, {11, 4, 3}, {12, 8, 7}, {13, 4, 0}, {14, 8, 4}}}));

// Each unit has a single position, so there is nothing to cross-link. The 40 units give 40 chain
// steps and 39 root entries, as the first unit's chain step already leaves the root: 79
// transitions and 39 aliases.
TEST(SubPieceIndex, DistinctUnitsGetChainAndRootEntriesOnly) {
  std::vector<uint32_t> t;
  for (uint32_t u = 100; u < 140; ++u) t.push_back(u);
  auto idx = SeqSubPieceMatcher::build(t);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->alias_count(), t.size() - 1);
  EXPECT_EQ(idx->transition_count(), 2 * t.size() - 1);
}

TEST(SubPieceIndex, LengthLimits) {
  EXPECT_EQ(SeqSubPieceMatcher::build({}).error(), SeqMatchErr::EmptyTarget);
  EXPECT_EQ(to_string(SeqMatchErr::EmptyTarget), "Empty target");

  std::vector<uint32_t> t(SeqSubPieceMatcher::kMaxTargetLen);
  // Distinct units keep this largest target free of cross links, so the build stays small.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint32_t>(i);
  auto full = SeqSubPieceMatcher::build(t);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->last_pos(), 65534);

  // One unit more makes 65536, which build refuses by length before it creates a node.
  t.push_back(1 << 20);
  auto over = SeqSubPieceMatcher::build(t);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(to_string(over.error()), "Target len may overflowed");
}

// Node ids come from loops over the target and not from the iteration order of a hash map, which
// only decides where transitions sit in the flat table. So two builds must agree on each id.
TEST(SubPieceIndex, RebuildingGivesTheSameNodes) {
  auto t = letters("abracadabra cabana");
  auto a = SeqSubPieceMatcher::build(t);
  auto b = SeqSubPieceMatcher::build(t);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->transition_count(), b->transition_count());
  ASSERT_EQ(a->alias_count(), b->alias_count());
  const uint32_t nodes = t.size() + a->alias_count();
  for (uint32_t node = 0; node <= nodes; ++node) {
    for (uint32_t u : t) {
      auto x = a->lookup(node, u);
      auto y = b->lookup(node, u);
      ASSERT_EQ(x.has_value(), y.has_value());
      if (x) {
        EXPECT_EQ(std::pair(x->node, x->end), std::pair(y->node, y->end));
      }
    }
    auto x = a->alias(node);
    auto y = b->alias(node);
    ASSERT_EQ(x.has_value(), y.has_value());
    if (x) {
      EXPECT_EQ(std::pair(x->chain_node, x->start), std::pair(y->chain_node, y->start));
    }
  }
}

}  // namespace
}  // namespace klib
