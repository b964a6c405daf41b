#include "lookup_common/gui/name_filter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lookup_common/gui/pron_matcher.h"
#include "lookup_common/search_and_methods/column_provider.h"
#include "lookup_common/testing/map_provider.h"
#include "lookup_common/testing/scene_names.h"

namespace lookup_common {
namespace {

std::vector<std::unique_ptr<PronunciationProvider>> built_in() {
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  list.push_back(std::make_unique<ColumnProvider>(ColumnProvider::built_in()));
  return list;
}

struct Judged {
  float score;
  std::vector<ByteRange> ranges;
  friend bool operator==(const Judged&, const Judged&) = default;
};

// Every name judged one by one by a fresh searcher, step by step (the highlight runs the search again):
// the hits with their scores and highlights.
std::map<uint32_t, Judged> judge_each(const std::vector<std::string>& names, const std::string& query,
                                      const ProviderFactory& providers = built_in) {
  PronunciationMappedSearch search(PrepareRequest{}, providers());
  std::string buffer;
  EXPECT_TRUE(add_search_text(search, query, buffer).has_value()) << query;
  PronSearcher searcher(std::move(search));
  std::map<uint32_t, Judged> hits;
  for (uint32_t i = 0; i < names.size(); ++i) {
    testing::run_now(searcher.rate(names[i]));
    const bool wanted = searcher.wants_highlight();
    if (wanted) testing::run_now(searcher.collect_highlight(names[i]));
    const float score = searcher.finish();
    if (score > 0) hits[i] = Judged{score, wanted ? searcher.highlight().ranges : std::vector<ByteRange>{}};
  }
  return hits;
}

std::map<uint32_t, Judged> hits_of(const FilterResult& r) {
  std::map<uint32_t, Judged> hits;
  for (const NameHit& h : r.hits) {
    auto ranges = r.ranges_of(h);
    hits[h.index] = Judged{h.score, std::vector<ByteRange>(ranges.begin(), ranges.end())};
  }
  return hits;
}

// Queries in the order a user might type them, so that the prepared names are kept across keystrokes and
// prepared again when a query changes the preparation (Chinese characters, katakana, iteration marks).
TEST(NameFilter, GivesExactlyTheResultsOfJudgingEachName) {
  const auto names = testing::make_scene_names(3000, 7, true);
  NameFilter list(names, PrepareRequest{}, built_in);
  klib::Runtime rt({.worker_threads = 4});
  size_t total_hits = 0;
  for (const char* query :
       {"s",    "sp",     "spiral", "Tower 3", "chain run",  "bei",  "beijing", "bj",   "cc",  "changcheng", "长城",
        "東京", "北京々", "旋风 2", "ドミノ",  "とうきょう", "かか", "⼀",      "café", "zz9", "spiral"}) {
    auto filtered = rt.block_on(list.filter(rt, query));
    ASSERT_TRUE(filtered.has_value()) << query;
    const auto want = judge_each(names, query);
    EXPECT_EQ(hits_of(*filtered), want) << query;
    total_hits += want.size();
  }
  EXPECT_GT(total_hits, 3000u);  // the queries find names, so the comparison has something to compare
}

// The readings a list keeps are found again by each unit's text: units met in several names, with several
// readings, a Latin letter with a reading, and characters that have none all give what asking the provider
// gives.
TEST(NameFilter, KeptReadingsGiveWhatTheProviderGives) {
  auto providers = [] {
    std::vector<std::unique_ptr<PronunciationProvider>> list;
    list.push_back(std::make_unique<testing::MapProvider>(std::map<std::string, std::vector<std::string>>{
        {"长", {"chang", "zhang"}}, {"城", {"cheng"}}, {"重", {"zhong", "chong"}}, {"庆", {"qing"}}, {"z", {"zed"}}}));
    return list;
  };
  const std::vector<std::string> names = {"长城", "城长", "重庆 2", "长长 loop", "城", "乙长", "zz", "重长城庆"};
  NameFilter list(names, PrepareRequest{}, providers);
  klib::Runtime rt({.worker_threads = 2});
  for (const char* query : {"zhang", "cc", "chongqing", "zc", "长", "loop", "z", "zed"}) {
    auto filtered = rt.block_on(list.filter(rt, query));
    ASSERT_TRUE(filtered.has_value()) << query;
    const auto want = judge_each(names, query, providers);
    EXPECT_FALSE(want.empty()) << query;
    EXPECT_EQ(hits_of(*filtered), want) << query;
  }
}

// What the list gave before its matching was made faster, on the generated names: the hits, their highlights
// (as a hash) and the sum of their scores. The comparison with judging each name shares the search itself,
// so this is what holds the search's own shortcuts to the results they must not change.
TEST(NameFilter, KeepsTheResultsItGaveBefore) {
  struct Expected {
    const char* query;
    size_t hits;
    uint64_t hash;
    double score_sum;
  };
  const Expected cases[] = {
      {"spiral", 903, 4273801538038847119u, 433.71831983327866},
      {"tower 3", 553, 5093009110228727011u, 267.72676628828049},
      {"beijing", 1481, 12047439567349862234u, 620.72870123386383},
      {"bj", 1072, 7170678672700522016u, 672.79744178056717},
      {"changcheng", 1291, 5399924509382485308u, 448.29604116082191},
      {"长城", 57, 12966896434154704261u, 52.728129684925079},
      {"とうきょう", 76, 17780409049323775647u, 70.549069821834564},
      {"ドミノ", 70, 16963940629918684413u, 64.975815951824188},
      {"chongqing", 1473, 2368508912125652021u, 526.39009015262127},
      {"cc", 860, 4806749155006927950u, 532.03102868795395},
      {"xuanfeng 2", 1420, 8650809996465832625u, 485.90819618105888},
      {"zhangc", 1263, 4822274728641719490u, 527.10805821418762},
  };
  const auto names = testing::make_scene_names(3000, 11, true);
  NameFilter list(names, PrepareRequest{}, built_in);
  klib::Runtime rt({.worker_threads = 2});
  for (const Expected& e : cases) {
    auto filtered = rt.block_on(list.filter(rt, e.query));
    ASSERT_TRUE(filtered.has_value()) << e.query;
    uint64_t hash = 14695981039346656037u;
    auto mix = [&](uint32_t v) { hash = (hash ^ v) * 1099511628211u; };
    double score_sum = 0;
    for (const NameHit& h : filtered->hits) {
      mix(h.index);
      for (const ByteRange& r : filtered->ranges_of(h)) {
        mix(r.start);
        mix(r.end);
      }
      score_sum += h.score;
    }
    EXPECT_EQ(filtered->hits.size(), e.hits) << e.query;
    EXPECT_EQ(hash, e.hash) << e.query;
    EXPECT_NEAR(score_sum, e.score_sum, 1e-6 * static_cast<double>(e.hits)) << e.query;
  }
}

// Lowercasing can keep a name's length in bytes and still move its characters: İ (2 bytes) becomes i and a
// combining dot (3), ẞ (3) becomes ß (2). The highlight of ß must be mapped back to where ẞ is in the source.
TEST(NameFilter, HighlightsWhereFoldingMovedTheCharacters) {
  const std::vector<std::string> names = {"İẞ", "xİẞ", "ẞİ", "ẞ"};
  NameFilter list(names, PrepareRequest{}, built_in);
  klib::Runtime rt({.worker_threads = 1});
  auto filtered = rt.block_on(list.filter(rt, "ß"));
  ASSERT_TRUE(filtered.has_value());
  const auto want = judge_each(names, "ß");
  ASSERT_TRUE(want.contains(0));
  EXPECT_EQ(want.at(0).ranges, (std::vector<ByteRange>{{2, 5}}));
  EXPECT_EQ(hits_of(*filtered), want);
}

TEST(NameFilter, RefusesAnEmptySearchText) {
  NameFilter list({"a", "b"}, PrepareRequest{}, built_in);
  klib::Runtime rt({.worker_threads = 1});
  auto filtered = rt.block_on(list.filter(rt, ""));
  ASSERT_FALSE(filtered.has_value());
  EXPECT_EQ(klib::to_string(filtered.error()), "Empty target");
}

// The rejection before the matcher counts the letters of readings: a name written only in Chinese is found
// by the initials of its readings.
TEST(NameFilter, ReadingsKeepANameFromBeingSkipped) {
  auto providers = [] {
    std::vector<std::unique_ptr<PronunciationProvider>> list;
    list.push_back(std::make_unique<testing::MapProvider>(
        std::map<std::string, std::vector<std::string>>{{"北", {"bei"}}, {"京", {"jing"}}}));
    return list;
  };
  NameFilter list({"北京", "东方", "bj"}, PrepareRequest{}, providers);
  klib::Runtime rt({.worker_threads = 2});
  auto filtered = rt.block_on(list.filter(rt, "bj"));
  ASSERT_TRUE(filtered.has_value());
  std::vector<uint32_t> found;
  for (const NameHit& h : filtered->hits) found.push_back(h.index);
  EXPECT_EQ(found, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(std::vector<ByteRange>(filtered->ranges_of(filtered->hits[0]).begin(),
                                   filtered->ranges_of(filtered->hits[0]).end()),
            (std::vector<ByteRange>{{0, 6}}));
}

TEST(UnitMask, TextsSharingAUnitShareABit) {
  EXPECT_NE(unit_mask("spiral") & unit_mask("loop"), 0u);
  EXPECT_EQ(unit_mask("spiral") & unit_mask("town"), 0u);
  EXPECT_NE(unit_mask("长城") & unit_mask("长"), 0u);
  EXPECT_EQ(unit_mask(""), 0u);
}

}  // namespace
}  // namespace lookup_common
