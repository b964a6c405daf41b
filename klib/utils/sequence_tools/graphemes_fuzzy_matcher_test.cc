/*
 * Checks that matching works on whole grapheme clusters. The indexed text becomes target units,
 * which units_of copies out for comparison, while graphemes_match reports how many clusters of the
 * query matched and how many it holds.
 */
#include "klib/utils/sequence_tools/graphemes_fuzzy_matcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace klib {
namespace {

std::vector<uint32_t> units_of(const GraphemesFuzzyMatcher& g) {
  auto t = g.matcher().target();
  return {t.begin(), t.end()};
}

TEST(GraphemesFuzzyMatcher, ClustersBecomeUnits) {
  auto g = GraphemesFuzzyMatcher::build("xe\u0301y\u0301e\u0301");
  ASSERT_TRUE(g);
  // The second e with an acute reuses the number its first appearance received, so four clusters
  // need only two numbers.
  EXPECT_EQ(units_of(*g), (std::vector<uint32_t>{'x', 0xFF000000, 0xFF000001, 0xFF000000}));
}

TEST(GraphemesFuzzyMatcher, MultiScalarClustersMatchOnlyThemselves) {
  auto g = GraphemesFuzzyMatcher::build("cafe\u0301");
  ASSERT_TRUE(g);
  MatchResult same = graphemes_match(*g, "cafe\u0301");
  ASSERT_EQ(same.kind, MatchKind::Match);
  EXPECT_EQ(same.best_matched, 4);
  EXPECT_EQ(same.candidate_len, 4u);

  // The precomposed letter is another unit, and so is an unknown cluster with a known first scalar.
  for (const char* other : {"caf\u00e9", "cafe\u0300"}) {
    MatchResult r = graphemes_match(*g, other);
    ASSERT_EQ(r.kind, MatchKind::Match) << other;
    EXPECT_EQ(r.best_matched, 3) << other;
    EXPECT_EQ(r.candidate_len, 4u) << other;
  }
  // The query's only unit is one the index cannot hold, so no piece arises.
  EXPECT_EQ(graphemes_match(*g, "e\u0300").kind, MatchKind::NoMatch);
}

TEST(GraphemesFuzzyMatcher, EmptyTextIsRefused) {
  auto g = GraphemesFuzzyMatcher::build("");
  ASSERT_FALSE(g);
  EXPECT_EQ(to_string(g.error()), "Empty target");
}

TEST(GraphemesFuzzyMatcher, SameTextGivesSameUnits) {
  // The first cluster is a precomposed letter plus a further mark, so it is numbered too.
  auto a = GraphemesFuzzyMatcher::build("ü\u0301 ka\u0308");
  auto b = GraphemesFuzzyMatcher::build("ü\u0301 ka\u0308");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(units_of(*a), units_of(*b));
}

}  // namespace
}  // namespace klib
