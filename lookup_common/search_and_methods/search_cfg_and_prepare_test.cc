/*
 * Checks the preparation of candidate texts, their offsets, the preparation of search texts, the
 * merging of configurations and the splitting into units. Candidates are folded under
 * configurations built by SearchCfg::merge, as a search would build them, while prepare_query is
 * judged by its text, flags and map. Many expected values are byte offsets, so the UTF-8 length of
 * each character matters when a case is changed.
 */
#include "lookup_common/search_and_methods/search_cfg_and_prepare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lookup_common {
namespace {

SearchCfg cfg_with(PrepareFlags flags, CharMap map = {}) {
  SearchCfg cfg;
  cfg.merge(flags, map);
  return cfg;
}

// Copies the result, because the view may point into the local buffer.
std::string candidate(const SearchCfg& cfg, std::string_view text) {
  std::string buf;
  return std::string(normalize_text(cfg, text, buf));
}

struct FoldCase {
  PrepareFlags flags;
  std::string text, want;
};

TEST(NormalizeText, EachStep) {
  // One flag each, so that a case shows what its step does alone.
  const PrepareFlags kana{.kana = true}, compat{.compat = true}, iter{.iteration_marks = true},
      lower{.lowercase = true}, variants{.variant_table = true};
  const FoldCase cases[] = {
      {kana, "カｶヽ", "かｶゝ"},  // halfwidth katakana lies outside the folded range
      {compat, "\u2F00\uF900\U0002F800", "\u4E00\u8C48\u4E3D"},
      {compat, "\u00BD\uFB01", "\u00BD\uFB01"},  // decomposable, but not in a folded range
      {iter, "こゝろ", "こころ"},
      {iter, "かゞ", "かが"},
      {iter, "がゞ", "がが"},
      {iter, "はゞ", "はば"},
      {iter, "ぱゝ", "ぱゝ"},
      {iter, "人々", "人人"},
      {iter, "あゝ", "あゝ"},
      {iter, "こゝゝ", "ここゝ"},
      {lower, "AbÉΣİ", "abéσi\u0307"},
      {variants, "東京國", "东京国"},
      // Steps combine in order: katakana folds to hiragana before its iteration mark is read.
      {{.iteration_marks = true, .kana = true}, "カヾ", "かが"},
  };
  for (const auto& c : cases) EXPECT_EQ(candidate(cfg_with(c.flags), c.text), c.want) << c.text;
}

// With the table flag off, only the map's own members fold: 東 changes, 國 does not.
TEST(NormalizeText, CharMapWithoutTheWholeTable) {
  const SearchCfg cfg = cfg_with({}, {{U'東', U'东'}});
  EXPECT_EQ(candidate(cfg, "東國"), "东國");
}

TEST(NormalizeText, UnchangedTextIsNotCopied) {
  const SearchCfg cfg;
  std::string buf = "untouched";
  const std::string text = "ABC カ";
  std::string_view out = normalize_text(cfg, text, buf);
  // The same address shows that the view is the caller's text itself.
  EXPECT_EQ(out.data(), text.data());
  EXPECT_EQ(buf, "untouched");
}

TEST(NormalizeOffsets, MapsEveryOutputByteToItsSource) {
  std::vector<uint32_t> offsets;
  normalize_offsets(cfg_with({.lowercase = true}), "A\u00C9", offsets);
  // A is one byte from offset 0, é two bytes from offset 1, and 3 is the source length.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1, 1, 3}));

  // One source character that lowercases to two.
  offsets.clear();
  normalize_offsets(cfg_with({.lowercase = true}), "xİ", offsets);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1, 1, 1, 3}));  // i and U+0307
}

struct QueryCase {
  std::string text;
  bool iteration_marks, kana, compat;
};

// 人人 raises the compat flag although neither character changes, because a candidate may hold a
// compatibility form. かカ raises the iteration flag across the two scripts.
TEST(PrepareQuery, FlagsFollowTheText) {
  const QueryCase cases[] = {
      {"かか", true, false, false},   {"かき", false, false, false}, {"かが", true, false, false},
      {"かカ", true, true, false},    {"人人", true, false, true},   {"ab", false, false, false},
      {"\u2F00", false, false, true},
  };
  for (const auto& c : cases) {
    std::string buf;
    PreparedQuery q = prepare_query(PrepareRequest{}, c.text, buf);
    EXPECT_EQ(q.flags.iteration_marks, c.iteration_marks) << c.text;
    EXPECT_EQ(q.flags.kana, c.kana) << c.text;
    EXPECT_EQ(q.flags.compat, c.compat) << c.text;
    EXPECT_TRUE(q.flags.lowercase);
    // Variants reach the configuration through the character map instead.
    EXPECT_FALSE(q.flags.variant_table);
  }
}

TEST(PrepareQuery, FoldsAndRecordsTouchedVariantGroups) {
  std::string buf;
  PreparedQuery q = prepare_query(PrepareRequest{}, "東京Tower", buf);
  EXPECT_EQ(q.text, "东京tower");
  // 东 itself is not recorded, being the representative.
  EXPECT_EQ(q.char_map, (CharMap{{U'東', U'东'}}));

  // Requested steps run even when the text does not set their flag.
  q = prepare_query(PrepareRequest{}, "カ", buf);
  EXPECT_EQ(q.text, "か");

  // Without variant folding the text keeps 東 and no group is recorded.
  q = prepare_query(PrepareRequest{.lowercase = false, .variant_folding = false}, "東A", buf);
  EXPECT_EQ(q.text, "東A");
  EXPECT_TRUE(q.char_map.empty());
}

TEST(SearchCfg, MergeOnlyRaisesFlags) {
  SearchCfg cfg;
  cfg.merge({.lowercase = true, .kana = true}, {{U'東', U'东'}});
  // All flags are false here, yet those raised by the first merge stay, and the map gains a second
  // entry.
  cfg.merge({}, {{U'國', U'国'}});
  EXPECT_TRUE(cfg.flags.lowercase);
  EXPECT_TRUE(cfg.flags.kana);
  EXPECT_FALSE(cfg.flags.compat);
  EXPECT_EQ(cfg.char_map.size(), 2u);
}

TEST(SplitUnits, GraphemeClusters) {
  // A leftover unit shows that the list is replaced, not added to.
  std::vector<UnitRange> units{{9, 9}};
  EXPECT_EQ(split_units(units, ""), 0u);
  EXPECT_TRUE(units.empty());
  // e and its combining accent form one unit of three bytes, from 1 to 4.
  EXPECT_EQ(split_units(units, "ae\u0301北"), 3u);
  EXPECT_EQ(units, (std::vector<UnitRange>{{0, 1}, {1, 4}, {4, 7}}));
}

}  // namespace
}  // namespace lookup_common
