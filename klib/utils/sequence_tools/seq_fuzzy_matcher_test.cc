/*
 * Pins down how a query is cut into pieces of a target, how those pieces chain into groups and how
 * the groups score. Each test builds a matcher from a target, runs seq_fuzzy_match on it and
 * checks the result. Scores per target unit are read from the matcher itself, which holds those of
 * the latest match, so they must be read before the next one. Fixed cases come first, then random
 * texts check bounds and order.
 */
#include "klib/utils/sequence_tools/seq_fuzzy_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "klib/utils/sequence_tools/testing/letters.h"

namespace klib {
namespace {

using testing::letters;

SeqFuzzyMatcher matcher_of(std::string_view target) {
  auto m = SeqFuzzyMatcher::build(SeqFuzzyMatcherConfig{}, letters(target));
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

using Triple = std::tuple<uint64_t, uint16_t, uint16_t>;  // (query start, target start, target end)

// Leaves out the group, so raw and final pieces compare with the same plain tuples. The target end
// is exclusive: {1, 1, 4} is a piece of three units.
std::vector<Triple> triples(std::span<const MatchPiece> pieces) {
  std::vector<Triple> out;
  for (const auto& p : pieces) out.emplace_back(p.query_start, p.target_start, p.target_end);
  return out;
}

struct WalkCase {
  std::string target, query;
  std::vector<Triple> raw;
};

class PieceWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PieceWalkTest, FindsTheRawPieces) {
  const WalkCase& c = GetParam();
  auto m = matcher_of(c.target);
  MatchResult r = seq_fuzzy_match(m, letters(c.query));
  ASSERT_NE(r.kind, MatchKind::Failure) << to_string(r.error);
  EXPECT_EQ(triples(r.raw_pieces), c.raw);
  EXPECT_EQ(r.candidate_len, c.query.size());
}

// In the tie, abcd and bcdY both have four units, so the earlier keeps bcd and the later shrinks
// to Y at target 8. In caca, the first piece ca meets the longer aca and is cut to c at target 2.
INSTANTIATE_TEST_SUITE_P(
    Examples, PieceWalkTest,
    ::testing::Values(WalkCase{"abcdef", "xbcdx", {{1, 1, 4}}}, WalkCase{"abcdef", "abxdef", {{0, 0, 2}, {3, 3, 6}}},
                      WalkCase{"abcdef", "ace", {{0, 0, 1}, {1, 2, 3}, {2, 4, 5}}},
                      WalkCase{"abcdef", "abcdef", {{0, 0, 6}}},
                      // The earlier piece keeps the overlap on a tie; the longer one wins otherwise.
                      WalkCase{"abcdXbcdY", "abcdY", {{0, 0, 4}, {4, 8, 9}}},
                      WalkCase{"bacaba", "caca", {{0, 2, 3}, {1, 1, 4}}},
                      // A piece that covers the whole target closes before the next unit.
                      WalkCase{"aaa", "aaaa", {{0, 0, 3}, {3, 0, 1}}},
                      WalkCase{"aaa", "aaaaaa", {{0, 0, 3}, {3, 0, 3}}}, WalkCase{"a", "xaa", {{1, 0, 1}, {2, 0, 1}}}));

// (max_gap, total_gap, first_pos, matched, groups, unit_score, longest, best_matched)
struct Summary {
  // Cases fill this by position, so the field order matters. The gaps, first_pos and best_matched
  // describe the best group, while matched and groups count over all groups: in the case with
  // thirteen fillers, matched is 8 but best_matched is 5.
  uint32_t max_gap, total_gap, first_pos, matched, groups;
  float unit_score;
  uint16_t longest, best_matched;
};

struct ScoreCase {
  std::string target, query;
  Summary want;
  std::vector<uint32_t> piece_groups;  // group of each final piece, by query start
};

class ChainingTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ChainingTest, GroupsAndScores) {
  const ScoreCase& c = GetParam();
  auto m = matcher_of(c.target);
  MatchResult r = seq_fuzzy_match(m, letters(c.query));
  ASSERT_EQ(r.kind, MatchKind::Match);
  EXPECT_EQ(r.max_gap, c.want.max_gap);
  EXPECT_EQ(r.total_gap, c.want.total_gap);
  EXPECT_EQ(r.first_pos, c.want.first_pos);
  EXPECT_EQ(r.matched, c.want.matched);
  EXPECT_EQ(r.groups, c.want.groups);
  // The wanted scores are written to four or five decimals, and rounding to four can be off by up
  // to 5e-5.
  EXPECT_NEAR(r.unit_score, c.want.unit_score, 5e-5);
  EXPECT_EQ(r.longest, c.want.longest);
  EXPECT_EQ(r.best_matched, c.want.best_matched);
  std::vector<uint32_t> groups;
  // Group 0 is the best group, not the first in the query: the last case expects {1, 0}.
  for (const auto& p : r.pieces) groups.push_back(p.group);
  EXPECT_EQ(groups, c.piece_groups);
}

std::string filler(int count) { return std::string(count, '#'); }

// The score is the sum of the unit scores over the target length. For cdab the two groups hold two
// units each, so a matched unit has ln 2 / ln 6 = 0.3869, and 4 x 0.3869 / 6 = 0.2579. Across the
// gap of twelve the value is 8/20 x ln 5 / ln 20, although taking off half the gap would leave 2
// units, not 5.
INSTANTIATE_TEST_SUITE_P(
    Examples, ChainingTest,
    ::testing::Values(
        ScoreCase{"abcdef", "abxdef", {1, 1, 0, 5, 1, 0.6995f, 3, 5}, {0, 0}},
        ScoreCase{"abcdef", "cdab", {0, 0, 0, 4, 2, 0.2579f, 2, 2}, {0, 1}},
        ScoreCase{"abcdef", "fedcba", {0, 0, 0, 6, 6, 0.0f, 1, 1}, {0, 1, 2, 3, 4, 5}},
        ScoreCase{"abcdef", "abcdef", {0, 0, 0, 6, 1, 1.0f, 6, 6}, {0}},
        ScoreCase{"aaa", "aaaaaa", {0, 0, 0, 6, 2, 1.0f, 3, 3}, {0, 1}},
        ScoreCase{"abcdefghijkl", "aXcXeXgXijkl", {1, 4, 0, 8, 1, 0.48071f, 4, 8}, {0, 0, 0, 0, 0}},
        // A gap of twelve units still joins a group, thirteen do not.
        ScoreCase{"abcdefghijklmnopqrst", "abc" + filler(12) + "mnopq", {12, 12, 0, 8, 1, 0.21490f, 5, 8}, {0, 0}},
        ScoreCase{"abcdefghijklmnopqrst", "abc" + filler(13) + "mnopq", {0, 0, 16, 8, 2, 0.18932f, 5, 5}, {1, 0}}));

TEST(Chaining, WorkedScoresCoverTheRightUnits) {
  auto m = matcher_of("abcdef");
  seq_fuzzy_match(m, letters("abxdef"));
  // Five matched units less half the gap of one give 4.5, and dividing by ln 6 makes a full match
  // score 1. Target position 2, the unmatched c, stays at 0.
  const float s = std::log(4.5f) / std::log(6.0f);
  EXPECT_EQ(std::vector<float>(m.unit_scores().begin(), m.unit_scores().end()), (std::vector<float>{s, s, 0, s, s, s}));
}

// Lengths past the ones whose logarithms are kept in tables: the same score as computed directly.
TEST(Chaining, WorkedScoresOfALongGroup) {
  std::vector<uint32_t> target, query;
  for (uint32_t u = 1000; u < 1600; ++u) target.push_back(u);
  query.assign(target.begin(), target.begin() + 300);
  // Unit 7 is not in the target and replaces the one at index 300, so the query splits into pieces
  // of 300 and 299 units.
  query.push_back(7);
  query.insert(query.end(), target.begin() + 301, target.end());
  auto m = SeqFuzzyMatcher::build({}, target);
  ASSERT_TRUE(m);
  MatchResult r = seq_fuzzy_match(*m, query);
  ASSERT_EQ(r.kind, MatchKind::Match);
  EXPECT_EQ(r.best_matched, 599);
  const float s = std::log(598.5f) / std::log(600.0f);  // 599 units less half the gap of one
  EXPECT_EQ(m->unit_scores()[0], s);
  EXPECT_EQ(m->unit_scores()[300], 0.0f);
  EXPECT_EQ(m->unit_scores()[599], s);
}

// Both ab runs first land on target 0. Left there, the second would not follow the first in the
// target, so it moves to the ab at 3 and the two form one group.
TEST(Chaining, PieceMovesToTheOccurrenceThatKeepsTheGroupInOrder) {
  auto m = matcher_of("abcab");
  MatchResult r = seq_fuzzy_match(m, letters("abab"));
  ASSERT_EQ(r.kind, MatchKind::Match);
  EXPECT_EQ(triples(r.raw_pieces), (std::vector<Triple>{{0, 0, 2}, {2, 0, 2}}));
  EXPECT_EQ(triples(r.pieces), (std::vector<Triple>{{0, 0, 2}, {2, 3, 5}}));
  EXPECT_EQ(r.groups, 1u);
  EXPECT_EQ(r.pieces[1].group, 0u);
}

// The hits on 1000, 1500 and 1900 are lone units and make no match, while 1500 to 1502 in a row
// do.
TEST(Chaining, LongTargetNeedsARunOfThree) {
  std::vector<uint32_t> target;
  for (uint32_t u = 1000; u < 2000; ++u) target.push_back(u);
  auto m = SeqFuzzyMatcher::build({}, target);
  ASSERT_TRUE(m);
  EXPECT_EQ(seq_fuzzy_match(*m, std::vector<uint32_t>{1000, 5, 1500, 6, 1900}).kind, MatchKind::NoMatch);
  MatchResult r = seq_fuzzy_match(*m, std::vector<uint32_t>{7, 1500, 1501, 1502, 8});
  ASSERT_EQ(r.kind, MatchKind::Match);
  EXPECT_EQ(r.groups, 1u);
  EXPECT_EQ(r.best_matched, 3);
}

TEST(SeqFuzzyMatch, NoSharedUnit) {
  auto m = matcher_of("abcdef");
  MatchResult r = seq_fuzzy_match(m, letters("xyz"));
  EXPECT_EQ(r.kind, MatchKind::NoMatch);
  EXPECT_EQ(r.candidate_len, 3u);
}

// With one target unit the divisor would be ln 1 = 0, so the expected score is 0 and not NaN. Each
// a covers the whole target and forms a group of its own.
TEST(SeqFuzzyMatch, SingleUnitTargetScoresNothing) {
  auto m = matcher_of("a");
  MatchResult r = seq_fuzzy_match(m, letters("aa"));
  ASSERT_EQ(r.kind, MatchKind::Match);
  EXPECT_EQ(triples(r.raw_pieces), (std::vector<Triple>{{0, 0, 1}, {1, 0, 1}}));
  EXPECT_EQ(r.groups, 2u);
  EXPECT_EQ(r.unit_score, 0.0f);
}

// A jump that meets a pending piece starting after the current one leads the walk to a negative length:
// the match fails rather than dropping the piece and scoring what is left.
class NegativeLengthTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(NegativeLengthTest, FailsWithLenExceed) {
  auto m = matcher_of(GetParam().first);
  MatchResult r = seq_fuzzy_match(m, letters(GetParam().second));
  ASSERT_EQ(r.kind, MatchKind::Failure);
  EXPECT_EQ(to_string(r.error), "Len exceed");
  EXPECT_EQ(m.unit_scores()[0], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Examples, NegativeLengthTest,
                         ::testing::Values(std::pair<std::string, std::string>{"babbabaa", "abaaa"},
                                           // cut on closing the current piece
                                           std::pair<std::string, std::string>{"bbbabbbbaabbbb", "abaabbb"}));

TEST(SeqFuzzyMatch, RepeatedMatchGivesTheSameResult) {
  auto m = matcher_of("abcdabce");
  auto first = seq_fuzzy_match(m, letters("xabcexdab"));
  std::vector<MatchPiece> pieces(first.pieces.begin(), first.pieces.end());
  // Copied because the second match replaces the scores held in the matcher. Working state left
  // over from the first match could show up as a difference below.
  std::vector<float> scores(m.unit_scores().begin(), m.unit_scores().end());
  auto second = seq_fuzzy_match(m, letters("xabcexdab"));
  EXPECT_EQ(std::vector<MatchPiece>(second.pieces.begin(), second.pieces.end()), pieces);
  EXPECT_EQ(std::vector<float>(m.unit_scores().begin(), m.unit_scores().end()), scores);
  EXPECT_EQ(second.matched, first.matched);
  EXPECT_EQ(second.unit_score, first.unit_score);
}

// Random texts over a tiny alphabet exercise jumps, relocations and both pair-table modes.
TEST(SeqFuzzyMatch, RandomTextsKeepPiecesInBounds) {
  std::mt19937 rng(7);
  int pairless = 0;
  for (int round = 0; round < 3000; ++round) {
    auto text = [&](size_t max_len) {
      std::vector<uint32_t> t(1 + rng() % max_len);
      for (auto& u : t) u = 'a' + rng() % 3;
      return t;
    };
    auto target = text(40);
    auto m = SeqFuzzyMatcher::build({}, target);
    ASSERT_TRUE(m);
    pairless += !m->has_pair_tables();
    auto query = text(40);
    MatchResult r = seq_fuzzy_match(*m, query);
    // Failure is an accepted outcome, since repeated letters can lead to the negative length
    // tested above, but no other error is.
    if (r.kind == MatchKind::Failure) {
      EXPECT_EQ(r.error, SeqMatchErr::LenExceed);
      continue;
    }
    EXPECT_EQ(r.candidate_len, query.size());
    // Checked before the NoMatch exit, so raw pieces must be in bounds even when the query does
    // not match.
    for (const auto& raw : r.raw_pieces) {
      ASSERT_LT(raw.target_start, raw.target_end);
      ASSERT_LE(raw.target_end, target.size());
      ASSERT_LE(raw.query_start + raw.len(), query.size());
    }
    if (r.kind == MatchKind::NoMatch) continue;
    uint64_t last_start = 0;
    for (const auto& p : r.pieces) {
      ASSERT_LT(p.target_start, p.target_end);
      ASSERT_LE(p.target_end, target.size());
      ASSERT_LE(p.query_start + p.len(), query.size());
      ASSERT_GE(p.query_start, last_start);
      ASSERT_LT(p.group, r.groups);
      last_start = p.query_start;
    }
    EXPECT_GE(r.unit_score, 0.0f);
    EXPECT_LE(r.unit_score, 1.0f);
    EXPECT_LE(r.best_matched, r.matched);
  }
  // Makes sure the mode without pair tables was really met, in more than 100 of the 3000 rounds.
  EXPECT_GT(pairless, 100);
}

}  // namespace
}  // namespace klib
