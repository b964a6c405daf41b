/*
 * Checks the pronunciation search at two depths. Some cases split a candidate, set its readings by
 * hand and score one alternative text; others run the whole search through a map-backed provider
 * and then read the work data left in the matcher as well as the score. Alternative numbers start
 * at 1 for the first reading, while 0 stands for the text as written.
 */
#include "lookup_common/search_and_methods/pronunciation_mapped_search.h"

#include <gtest/gtest.h>

#include "lookup_common/testing/map_provider.h"

namespace lookup_common {
namespace {

using testing::MapProvider;
using testing::run_now;
using Strings = std::vector<std::string>;

// 行 has two readings, so it alone gives a candidate a second alternative.
const std::map<std::string, Strings> kReadings = {{"北", {"bei"}}, {"京", {"jing"}}, {"行", {"hang", "xing"}}};

// The raw pointer handed out is taken before the move and stays valid while the returned search
// lives, since a list of one provider is passed on unwrapped.
PronunciationMappedSearch search_for(std::vector<std::string> texts, MapProvider** provider = nullptr) {
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  auto p = std::make_unique<MapProvider>(kReadings);
  if (provider) *provider = p.get();
  list.push_back(std::move(p));
  PronunciationMappedSearch s(PrepareRequest{}, std::move(list));
  std::string buf;
  for (const auto& t : texts) EXPECT_TRUE(add_search_text(s, t, buf).has_value()) << t;
  return s;
}

// Assigning, not resizing, also clears the scores of an earlier candidate, so one search can be
// run repeatedly.
void run(PronunciationMappedSearch& s, std::string_view prepared) {
  s.scores().assign(s.matchers().size(), 0.0f);
  run_now(pronunciation_mapped_search(s, prepared));
}

TEST(AddSearchText, RefusesAnEmptyTextAndKeepsEarlierOnes) {
  PronunciationMappedSearch s = search_for({"abc"});
  std::string buf;
  auto r = add_search_text(s, "", buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "Empty target");
  EXPECT_EQ(s.matchers().size(), 1u);
}

// Both texts feed one shared cfg, so the settings are checked only after the second was added.
TEST(AddSearchText, MergesFoldingSettings) {
  PronunciationMappedSearch s = search_for({"カナ", "東"});
  EXPECT_TRUE(s.cfg().flags.kana);
  EXPECT_TRUE(s.cfg().flags.compat);
  EXPECT_EQ(s.cfg().char_map.at(U'東'), U'东');
}

// The initials of the readings: each syllable's first letter earns 0.4 of its unit.
TEST(ScoreCandidate, InitialsOfReadings) {
  PronunciationMappedSearch s = search_for({"bj"});
  const std::string prepared = "北京";
  s.split_candidate(prepared);
  s.set_pronunciations({{"bei"}, {"jing"}});
  s.build_alternative_text(1, prepared);
  EXPECT_EQ(s.alt_text(), "beijing");
  EXPECT_GT(s.score_candidate(0, true, prepared, false, false), 0.0f);
  const CandidateWork& w = s.matchers()[0].work;
  ASSERT_EQ(w.unit_records.size(), 2u);
  for (const auto& rec : w.unit_records) {
    EXPECT_FLOAT_EQ(rec.credit, 0.4f);
    EXPECT_TRUE(rec.start_hit);
  }
  // Coverage is the matched share of the reading times 0.7, plus 0.3 for a hit on its start: "b"
  // is 1 of 3 letters of "bei", giving about 0.533, and "j" 1 of 4, giving 0.475.
  EXPECT_FLOAT_EQ(w.unit_coverage[0], 1.0f / 3.0f * 0.7f + 0.3f);
  EXPECT_FLOAT_EQ(w.unit_coverage[1], 1.0f / 4.0f * 0.7f + 0.3f);
  EXPECT_EQ(w.unit_query_index, (std::vector<uint64_t>{0, 1}));
}

TEST(ScoreCandidate, PieceInsideAUnitDoesNotStartIt) {
  PronunciationMappedSearch s = search_for({"ei"});
  const std::string prepared = "北";
  s.split_candidate(prepared);
  s.set_pronunciations({{"bei"}});
  s.build_alternative_text(1, prepared);
  s.score_candidate(0, true, prepared, false, false);
  const CandidateWork& w = s.matchers()[0].work;
  // "ei" covers 2 of 3 letters but misses the first, so the credit is the plain fraction and the
  // coverage goes without the 0.3, about 0.467.
  EXPECT_FALSE(w.unit_records[0].start_hit);
  EXPECT_FLOAT_EQ(w.unit_records[0].credit, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(w.unit_coverage[0], 2.0f / 3.0f * 0.7f);
}

TEST(PronunciationMappedSearch, InitialsBuildTheFinalMixedText) {
  PronunciationMappedSearch s = search_for({"bj"});
  run(s, "北京");
  const CandidateWork& w = s.matchers()[0].work;
  EXPECT_EQ(w.best_credit, (std::vector<float>{0.4f, 0.4f}));
  EXPECT_EQ(w.best_alt, (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(w.used, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(w.initial_only, (std::vector<uint8_t>{1, 1}));
  // Only the initials matched, so "beijing" is cut to "bj", which equals the search text and
  // therefore outscores the uncut alternative.
  EXPECT_EQ(s.alt_text(), "bj");
  EXPECT_TRUE(w.mapped_wins);
  EXPECT_GT(s.scores()[0], w.best_alt_score);
  EXPECT_GT(s.scores()[0], 0.7f);
}

TEST(PronunciationMappedSearch, WholeReadingsAreUsedWhole) {
  PronunciationMappedSearch s = search_for({"beijing"});
  run(s, "北京");
  EXPECT_EQ(s.matchers()[0].work.used, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(s.matchers()[0].work.initial_only, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(s.alt_text(), "beijing");
  EXPECT_FLOAT_EQ(s.scores()[0], 0.95f);
}

TEST(PronunciationMappedSearch, LaterReadingCanWin) {
  PronunciationMappedSearch s = search_for({"xing"});
  run(s, "行");
  // "hang" shares "ng" with "xing" and so can earn some credit first; the second reading must
  // still replace it.
  EXPECT_EQ(s.matchers()[0].work.best_alt, (std::vector<uint64_t>{2}));
  EXPECT_EQ(s.alt_text(), "xing");
  EXPECT_FLOAT_EQ(s.scores()[0], 0.95f);
}

TEST(PronunciationMappedSearch, TextWithoutReadingsIsMatchedAsWritten) {
  PronunciationMappedSearch s = search_for({"abc"});
  run(s, "abc");
  const CandidateWork& w = s.matchers()[0].work;
  EXPECT_EQ(s.alt_text(), "abc");                           // the mixed text equals the candidate
  EXPECT_EQ(w.best_credit, (std::vector<float>{1, 1, 1}));  // one-byte units earn their fraction
  // The mixed text and the best alternative score the same here, so a tie counts as a win for the
  // mixed text.
  EXPECT_TRUE(w.mapped_wins);
  EXPECT_FLOAT_EQ(s.scores()[0], w.best_alt_score);
  EXPECT_FLOAT_EQ(s.scores()[0], 0.95f);
}

TEST(PronunciationMappedSearch, EmptyCandidateLeavesScores) {
  PronunciationMappedSearch s = search_for({"abc"});
  s.scores().assign(1, 0.0f);
  run_now(pronunciation_mapped_search(s, ""));
  EXPECT_EQ(s.scores(), (std::vector<float>{0.0f}));
}

TEST(PronunciationMappedSearch, UnitsAreLookedUpOncePerSearch) {
  MapProvider* provider = nullptr;
  PronunciationMappedSearch s = search_for({"bj"}, &provider);
  run(s, "x北");
  run(s, "北x北");
  // The first run asks for "x" and "北"; the second has three units but finds them all in the
  // cache.
  EXPECT_EQ(provider->lookups, 2);  // "x" has no reading and is cached as such
  EXPECT_EQ(s.pronunciation_count(0), 1u);
  EXPECT_EQ(s.pronunciation_count(1), 0u);
}

TEST(PronunciationMappedSearch, NoProviderMeansNoAlternatives) {
  PronunciationMappedSearch s(PrepareRequest{}, {});
  std::string buf;
  ASSERT_TRUE(add_search_text(s, "bj", buf));
  // Gathering works on the current units, so the candidate has to be split first.
  s.split_candidate("北京");
  EXPECT_EQ(run_now(s.gather_pronunciations("北京")), 0u);
}

TEST(PronunciationMappedSearch, ProviderErrorKeepsWhatCameBefore) {
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  list.push_back(std::make_unique<MapProvider>(kReadings, std::set<std::string>{"北"}));
  PronunciationMappedSearch s(PrepareRequest{}, std::move(list));
  std::string buf;
  ASSERT_TRUE(add_search_text(s, "bj", buf));
  s.split_candidate("北京");
  // Readings already delivered when a lookup fails still count, hence 1 and not 0.
  EXPECT_EQ(run_now(s.gather_pronunciations("北京")), 1u);
  EXPECT_EQ(s.pronunciation(0, 0), "bei");
}

// All four units match in one group and both lengths are 4, so matched length over total length is
// 1. A full unit score gives 0.95, while the terms without one add up to 1.0.
TEST(MatchScore, PerfectMatch) {
  klib::MatchSummary r;
  r.matched = r.best_matched = r.longest = 4;
  r.groups = 1;
  r.kind = klib::MatchKind::Match;
  EXPECT_FLOAT_EQ(match_score(r, 4, 4, 1.0f), 0.95f);
  // Without a unit score the lengths weigh more.
  EXPECT_FLOAT_EQ(match_score(r, 4, 4, 0.0f), 0.03f + 0.02f + 0.05f + 0.5f + 0.4f);
}

}  // namespace
}  // namespace lookup_common
