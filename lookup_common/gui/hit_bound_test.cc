#include "lookup_common/gui/hit_bound.h"

#include <gtest/gtest.h>

#include "lookup_common/gui/pron_matcher.h"
#include "lookup_common/testing/map_provider.h"

namespace lookup_common {
namespace {

using testing::run_now;

PronunciationMappedSearch bound_search_for(std::string_view text) {
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  list.push_back(std::make_unique<testing::MapProvider>(
      std::map<std::string, std::vector<std::string>>{{"北", {"bei"}},
                                                      {"京", {"jing"}},
                                                      {"日", {"ri"}},
                                                      {"上", {"shang"}},
                                                      {"海", {"hai"}},
                                                      {"长", {"chang", "zhang"}}}));
  PronunciationMappedSearch s(PrepareRequest{}, std::move(list));
  std::string buf;
  EXPECT_TRUE(add_search_text(s, text, buf).has_value());
  return s;
}

using Verdict = HitBound::Verdict;

struct BoundCase {
  std::string search, candidate;
  bool may_hit;
  Verdict verdict;  // from the units' reaches alone
};

// The reaches of the units the search split the candidate into, with the readings it gathered.
HitBound::ReachSum reach_sum(const HitBound& bound, const PronunciationMappedSearch& search,
                             std::string_view prepared) {
  HitBound::ReachSum sum;
  for (size_t k = 0; k < search.units().size(); ++k) {
    const UnitRange u = search.units()[k];
    HitBound::UnitReach r = bound.reach(prepared.substr(u.start, u.end - u.start));
    for (size_t i = 0; i < search.pronunciation_count(k); ++i) bound.add_reading(r, search.pronunciation(k, i));
    sum.add(r);
  }
  return sum;
}

// Each case is also judged for real: a candidate the bound rules out must score 0.
TEST(HitBound, RulesOutOnlyCandidatesThatCannotHit) {
  const BoundCase cases[] = {
      {"spiral", "上海", false, Verdict::NoHit},          // shanghai shares single letters only
      {"spiral", "liars", false, Verdict::Unknown},       // as written: common letters, no common pair
      {"spiral", "北日", true, Verdict::MayHit},          // beiri: the pair "ir" spans two readings
      {"abjc", "北京", true, Verdict::MayHit},            // bj only from the initials of the readings
      {"spiral", "sprial", true, Verdict::MayHit},        // a common pair as written
      {"abcdef", "axbxcxdxexf", true, Verdict::Unknown},  // no common pair, but a long common subsequence
      {"spiral", "sxpxixr", true, Verdict::Unknown},      // four units in common, in order: enough for a hit
      {"spiral", "sxpxi", false, Verdict::NoHit},         // three are not
      {"spiral", "rxixpxs", false, Verdict::Unknown},     // four in reverse order are one in order
      {"zxhxa", "长", true, Verdict::Unknown},            // zhang holds three in order, chang only two
      {"spiral", "spi\u0301ral", true, Verdict::MayHit},  // a combining mark joins clusters: no proof
      {"spiral", "li\tars", true, Verdict::MayHit},       // so may a control character
      {"spiral", "x\u0301", true, Verdict::MayHit},       // even without a common unit
      {"长城", "长", true, Verdict::MayHit},              // one unit of two in common is enough
      {"bj", "bxxxj", true, Verdict::MayHit},             // so are two apart
      {"bj", "xyz", false, Verdict::NoHit},               // none is not
      {"abc", "axxxc", true, Verdict::Unknown},           // two of three are, in order only
      {"abc", "cxxxa", false, Verdict::Unknown},
      {"xzchangx", "长", true, Verdict::MayHit},  // the second reading of a unit counts too
  };
  for (const BoundCase& c : cases) {
    PronunciationMappedSearch search = bound_search_for(c.search);
    std::string buf;
    const std::string prepared(normalize_text(search.cfg(), c.candidate, buf));
    HitBound bound(search.matchers().front().matcher.matcher().target());
    search.split_candidate(prepared);
    run_now(search.gather_pronunciations(prepared));
    EXPECT_EQ(bound.may_hit(search, prepared), c.may_hit) << c.search << " / " << c.candidate;
    EXPECT_EQ(bound.verdict(reach_sum(bound, search, prepared)), c.verdict) << c.search << " / " << c.candidate;

    PronSearcher judge(bound_search_for(c.search));
    testing::run_now(judge.rate(c.candidate));
    if (judge.wants_highlight()) testing::run_now(judge.collect_highlight(c.candidate));
    if (!c.may_hit) {
      EXPECT_EQ(judge.finish(), 0.0f) << c.search << " / " << c.candidate;
    }
  }
}

TEST(HitBound, GivesNoProofForLongSearchTexts) {
  PronunciationMappedSearch search = bound_search_for(std::string(65, 'q') + "z");
  HitBound bound(search.matchers().front().matcher.matcher().target());
  search.split_candidate("abc");
  search.set_no_pronunciations();
  EXPECT_TRUE(bound.may_hit(search, "abc"));
}

}  // namespace
}  // namespace lookup_common
