#include "lookup_common/gui/pron_matcher.h"

#include <gtest/gtest.h>

#include <random>

#include "lookup_common/search_and_methods/column_provider.h"
#include "lookup_common/testing/map_provider.h"

namespace lookup_common {
namespace {

using testing::MapProvider;
using testing::run_now;
using Ranges = std::vector<ByteRange>;

PronSearcher searcher_for(std::initializer_list<std::string_view> texts) {
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  list.push_back(std::make_unique<MapProvider>(
      std::map<std::string, std::vector<std::string>>{{"北", {"bei"}}, {"京", {"jing"}}, {"东", {"dong"}}}));
  PronunciationMappedSearch s(PrepareRequest{}, std::move(list));
  std::string buf;
  for (std::string_view text : texts) EXPECT_TRUE(add_search_text(s, text, buf).has_value());
  return PronSearcher(std::move(s));
}
PronSearcher searcher_for(std::string_view text) { return searcher_for({text}); }

struct HitCase {
  std::string search, candidate;
  Ranges highlight;
};

TEST(PronSearcher, HitsAndTheirHighlight) {
  const HitCase cases[] = {
      {"beijing", "北京", {{0, 6}}}, {"bj", "北京", {{0, 6}}},    // whole characters, though only initials matched
      {"bj", "去北京玩", {{3, 9}}},  {"東京", "东京", {{0, 6}}},  // a traditional form finds the simplified one
      {"东京", "東京", {{0, 6}}},    {"Tokyo", "to TOKYO", {{3, 8}}}, {"カナ", "かな", {{0, 6}}},
  };
  for (const auto& c : cases) {
    PronSearcher s = searcher_for(c.search);
    const float score = run_now(s.judge(c.candidate));
    EXPECT_GE(score, 0.5f) << c.search << " / " << c.candidate;
    EXPECT_EQ(s.highlight().ranges, c.highlight) << c.search << " / " << c.candidate;
  }
}

// With several search texts each one's winning text is taken in turn: the highlight of one must not be
// read against the text kept for another. The step-by-step path, which matches every winning text again,
// gives the same.
TEST(PronSearcher, SeveralSearchTextsHighlightEachWinningText) {
  struct Case {
    std::string_view first, second, candidate;
  };
  const Case cases[] = {
      {"bj", "dong", "北京 东"},
      {"dong", "bj", "北京 东"},
      {"dong", "beijing", "东 x 北京"},
  };
  for (const Case& c : cases) {
    PronSearcher fast = searcher_for({c.first, c.second});
    const float score = run_now(fast.judge(c.candidate));
    PronSearcher steps = searcher_for({c.first, c.second});
    run_now(steps.rate(c.candidate));
    ASSERT_TRUE(steps.wants_highlight()) << c.candidate;
    run_now(steps.collect_highlight(c.candidate));
    EXPECT_EQ(score, steps.finish()) << c.first << " / " << c.candidate;
    EXPECT_EQ(fast.highlight().ranges, steps.highlight().ranges) << c.first << " / " << c.candidate;
    EXPECT_EQ(fast.highlight().ranges.size(), 2u) << c.first << " / " << c.candidate;  // both texts show
  }
}

TEST(PronSearcher, MissesScoreZeroWithoutHighlight) {
  PronSearcher s = searcher_for("beijing");
  EXPECT_GT(run_now(s.judge("北京")), 0.0f);
  for (const char* miss : {"上海", "xyz", ""}) {
    EXPECT_EQ(run_now(s.judge(miss)), 0.0f) << miss;
    EXPECT_TRUE(s.highlight().ranges.empty()) << miss;
  }
  EXPECT_EQ(s.finish(), 0.0f);  // nothing recorded
}

TEST(PronSearcher, EachCandidateIsJudgedOnItsOwn) {
  PronSearcher s = searcher_for("beijing");
  const float alone = run_now(s.judge("北京"));
  run_now(s.judge("京北"));
  EXPECT_EQ(run_now(s.judge("北京")), alone);
}

// A long search text asks for a longer shared stretch before a weak match counts.
TEST(PronSearcher, WeakMatchesNeedALongEnoughPiece) {
  EXPECT_EQ(searcher_for("abcdefghij").min_longest(), 2);
  PronSearcher s = searcher_for("abcdefghijkl");
  EXPECT_EQ(s.min_longest(), 3);
  const float three = run_now(s.judge("xxxxabcxxxxxx"));
  EXPECT_GT(three, 0.0f);
  EXPECT_LT(three, 0.5f);
  EXPECT_FALSE(s.highlight().ranges.empty());
  EXPECT_EQ(run_now(s.judge("xxxxabxxxxxxx")), 0.0f);
  EXPECT_TRUE(s.highlight().ranges.empty());
}

PronSearcher built_in_searcher_for(std::string_view text) {
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  list.push_back(std::make_unique<ColumnProvider>(ColumnProvider::built_in()));
  PronunciationMappedSearch s(PrepareRequest{}, std::move(list));
  std::string buf;
  EXPECT_TRUE(add_search_text(s, text, buf).has_value());
  return PronSearcher(std::move(s));
}

// With the tables built into the program, as the scene list searches names.
TEST(PronSearcher, BuiltInTables) {
  const HitCase hits[] = {
      {"beijing", "北京", {{0, 6}}},      {"bj", "北京", {{0, 6}}},        {"bj", "我的北京城", {{6, 12}}},
      {"dongjing", "東京", {{0, 6}}},  // traditional characters are pronounced through their group
      {"東京", "东京塔", {{0, 6}}},       {"chongqing", "重庆", {{0, 6}}},  // not the first reading of 重
      {"domino 1", "Domino 1", {{0, 8}}},
  };
  for (const auto& c : hits) {
    PronSearcher s = built_in_searcher_for(c.search);
    EXPECT_GE(run_now(s.judge(c.candidate)), 0.5f) << c.search << " / " << c.candidate;
    EXPECT_EQ(s.highlight().ranges, c.highlight) << c.search << " / " << c.candidate;
  }
  PronSearcher s = built_in_searcher_for("beijing");
  for (const char* miss : {"你好", "Tokyo", "ベイジン"}) EXPECT_EQ(run_now(s.judge(miss)), 0.0f) << miss;
}

// Swapped letters: two one-letter groups, no piece as long as min_longest, but a score of
// 0.03 + 0.02 + 0.05 + (1/2 x 0.5 + 1/2 x 0.4) = 0.55 that reaches the bar of 0.5 by itself.
TEST(PronSearcher, AScoreOfHalfIsAHitWhateverThePieces) {
  PronSearcher s = searcher_for("ab");
  EXPECT_FLOAT_EQ(run_now(s.judge("ba")), 0.55f);
  EXPECT_EQ(s.highlight().ranges, (Ranges{{0, 2}}));
  // Three swapped letters score 0.03 + 0.02 + 0.05 + (1/3 x 0.5 + 1/3 x 0.4) = 0.40: below the bar, and
  // the pieces are too short to make up for it.
  PronSearcher three = searcher_for("abc");
  EXPECT_EQ(run_now(three.judge("cba")), 0.0f);
  EXPECT_TRUE(three.highlight().ranges.empty());
}

// A candidate without pronunciations under one search text takes a shortcut past the search's per-unit work,
// both when judged as it comes and when a list hands its prepared form; it must give the score and highlight
// of the whole search (the step-by-step path), bit for bit. Random names over letters, digits, case pairs,
// folded and combining forms, ligatures, fullwidth forms, kana, Chinese characters (no readings here) and
// emoji, against queries cut from the names with typos, and random queries; with and without the hit bound.
TEST(PronSearcher, ShortcutForCandidatesWithoutReadingsGivesTheSearchsResults) {
  const std::vector<std::string> pieces = {"a",  "b",  "c",  "d",  "e",  "i",  "l", "n",        "o",        "r",  "s",
                                           "t",  "x",  "A",  "S",  "T",  "0",  "1", "3",        " ",        " ",  "-",
                                           "_",  ".",  "é",  "É",  "ß",  "ẞ",  "İ", "e\u0301",  "ﬁ",        "Ａ", "ｂ",
                                           "か", "カ", "々", "长", "城", "日", "😀", "👍🏽", "👨\u200d👩", "\t"};
  std::mt19937 rng(59);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto random_text = [&](size_t max_pieces) {
    std::vector<std::string> text;
    for (size_t i = 0, n = 1 + pick(max_pieces); i < n; ++i) text.push_back(pieces[pick(pieces.size())]);
    return text;
  };
  std::vector<std::vector<std::string>> names;
  for (int i = 0; i < 300; ++i) names.push_back(random_text(i % 3 == 0 ? 40 : 14));
  auto joined = [](const std::vector<std::string>& text) {
    std::string out;
    for (const auto& p : text) out += p;
    return out;
  };

  size_t hits = 0;
  for (int qi = 0; qi < 60; ++qi) {
    // Most queries are pieces of a name in order, some skipped and some replaced; the rest are random.
    std::vector<std::string> query;
    if (qi % 4 == 3) {
      query = random_text(6);
    } else {
      const auto& name = names[pick(names.size())];
      for (const auto& p : name) {
        if (pick(4) == 0) continue;
        query.push_back(pick(12) == 0 ? pieces[pick(pieces.size())] : p);
      }
      if (query.empty()) query.push_back(name.front());
    }
    const std::string q = joined(query);
    PronSearcher prepared_list = searcher_for(q);
    PronSearcher as_it_comes = searcher_for(q);
    PronSearcher steps = searcher_for(q);
    std::string buffer;
    std::vector<uint32_t> scratch;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string name = joined(names[i]);
      run_now(steps.rate(name));
      const bool wanted = steps.wants_highlight();
      if (wanted) run_now(steps.collect_highlight(name));
      const float want = steps.finish();
      const Ranges want_ranges = wanted ? steps.highlight().ranges : Ranges{};

      const std::string_view prepared = normalize_text(prepared_list.search().cfg(), name, buffer);
      const bool same = same_offsets_as_source(prepared_list.search().cfg(), name, prepared, scratch);
      const float listed = prepared_list.judge_with(
          name, prepared,
          [](PronunciationMappedSearch& s) -> size_t {
            s.set_no_pronunciations();
            return 0;
          },
          i % 2 == 0, same);
      ASSERT_EQ(listed, want) << q << " / " << name;
      ASSERT_EQ(prepared_list.highlight().ranges, want_ranges) << q << " / " << name;
      ASSERT_EQ(run_now(as_it_comes.judge(name)), want) << q << " / " << name;
      ASSERT_EQ(as_it_comes.highlight().ranges, want_ranges) << q << " / " << name;
      hits += want > 0;
    }
  }
  EXPECT_GT(hits, 1000u);  // the queries find names, so the comparison covers hits and their highlights
}

klib::MatchPiece piece(uint64_t q, uint16_t len, uint32_t group) { return klib::MatchPiece{q, 0, len, group}; }

struct GroupCase {
  std::vector<klib::MatchPiece> pieces;
  std::vector<uint32_t> kept_groups;
};

TEST(KeepStrongGroups, RunsWorthHighlighting) {
  const GroupCase cases[] = {
      // Lengths 3 and 2 with a gap of 4: effective 5 - min(2, 2) = 3, above the threshold for 3.
      {{piece(0, 3, 0), piece(7, 2, 0)}, {0, 0}},
      // With a best run of 10 the threshold is 1.73718 ln 10, about 4: the run of 3 goes.
      {{piece(0, 3, 0), piece(7, 2, 0), piece(20, 10, 1)}, {1}},
      // 1.73718 ln 10 lies just above 4.
      {{piece(0, 4, 0), piece(10, 10, 1)}, {1}},
      {{piece(0, 5, 0), piece(10, 10, 1)}, {0, 1}},
      // Every run of at least 1 survives when the best is 1.
      {{piece(0, 1, 0), piece(5, 1, 1)}, {0, 1}},
      // A group keeps all its pieces when one of its runs survives.
      {{piece(0, 10, 0), piece(11, 1, 1), piece(13, 1, 0)}, {0, 0}},
  };
  for (const auto& c : cases) {
    auto pieces = c.pieces;
    ASSERT_TRUE(keep_strong_groups(pieces));
    std::vector<uint32_t> groups;
    for (const auto& p : pieces) groups.push_back(p.group);
    EXPECT_EQ(groups, c.kept_groups);
  }
}

}  // namespace
}  // namespace lookup_common
