/*
 * Checks ColumnProvider on small containers written in memory and on the pinyin table built into
 * the program. The small ones pin down the rules of lookup: the order of readings, no repeats,
 * nothing for an unknown key, and an error for a cut container. The built-in table is first read
 * row by row through a plain reader, to fix its size, order and characters, and then asked for
 * single keys through the provider. The written bytes stay in a local variable while a provider
 * reads them.
 */
#include "lookup_common/search_and_methods/column_provider.h"

#include <gtest/gtest.h>

#include <set>

#include "kfull_text/chinese_convert/pinyin_table.h"
#include "klib/utils/sequence_tools/graphemes.h"
#include "lookup_common/testing/map_provider.h"
#include "tools/column_storage/column_storage_writer.h"

namespace lookup_common {
namespace {

using testing::run_now;
using Strings = std::vector<std::string>;

Strings lookup(ColumnProvider& p, std::string_view unit) {
  Strings out;
  EXPECT_TRUE(run_now(p.lookup(unit, out)).has_value());
  return out;
}

std::vector<uint8_t> container_of(std::vector<std::vector<std::string>> rows, uint32_t rows_per_group) {
  auto c = tools::write_column_storage(rows, 2, tools::ColumnStorageOptions{.rows_per_group = rows_per_group});
  EXPECT_TRUE(c.has_value());
  return *c;
}

TEST(ColumnProvider, ReadsTheReadingsOfAKey) {
  // Rows as a pinyin table holds them; the readings of one key span two row groups.
  const auto bytes = container_of(
      {{"○", "ling"}, {"〇", "ling"}, {"㓰", "hua"}, {"㓰", "huai"}, {"㓰", "huo"}, {"㓰", "huo"}, {"北", "bei"}}, 4);
  // With four rows a group, the first group ends after "huai" and the second begins with "huo", so
  // the lookup has to go on across the boundary.
  auto p = ColumnProvider::open(bytes);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(lookup(*p, "㓰"), (Strings{"hua", "huai", "huo"}));  // a repeated reading comes once
  EXPECT_EQ(lookup(*p, "北"), (Strings{"bei"}));
  EXPECT_EQ(lookup(*p, "〇"), (Strings{"ling"}));
  EXPECT_TRUE(lookup(*p, "x").empty());
  EXPECT_TRUE(lookup(*p, "").empty());
  EXPECT_EQ(p->debug_text(), "ColumnProvider");
}

TEST(ColumnProvider, AppendsOnlyWhatIsNotThereYet) {
  const auto bytes = container_of({{"a", "x"}, {"a", "y"}}, 128);
  auto p = ColumnProvider::open(bytes);
  ASSERT_TRUE(p.has_value());
  // "y" is there before the call, so "x" is added behind it: lookup keeps the caller's entries and
  // their order.
  Strings out{"y"};
  ASSERT_TRUE(run_now(p->lookup("a", out)).has_value());
  EXPECT_EQ(out, (Strings{"y", "x"}));
}

TEST(ColumnProvider, RefusesABrokenContainer) {
  auto bytes = container_of({{"a", "x"}}, 128);
  bytes.resize(bytes.size() - 1);
  EXPECT_FALSE(ColumnProvider::open(bytes).has_value());
}

TEST(ColumnProvider, LatinSearchTextsFoldThroughTheWholeTable) {
  ColumnProvider p = ColumnProvider::built_in();
  struct Case {
    const char* text;
    bool variant_table;
  } cases[] = {{"bj", true}, {"北京b", true}, {"北京", false}, {"ü", false}, {"123", false}};
  for (const auto& c : cases) {
    CharMap map;
    PrepareFlags flags;
    p.adjust_query(c.text, map, flags);
    EXPECT_EQ(flags.variant_table, c.variant_table) << c.text;
  }
}

// The figures of the table that tools/search_tables generated from Unihan.
TEST(BuiltInPinyinTable, HasTheGeneratedShape) {
  const auto table = kfull_text::pinyin_table();
  EXPECT_EQ(table.size(), 95423u);
  auto reader = klib::ColumnReader::open(table, 2);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->meta().index_lens.size(), 1u);

  size_t rows = 0, groups = 0;
  std::set<std::string> keys;
  std::string previous_key, previous_value;
  for (;;) {
    auto group = reader->read_rows();
    ASSERT_TRUE(group.has_value());
    // An empty result without an error marks the end of the table.
    if (!*group) break;
    ++groups;
    for (size_t r = 0; r < (*group)->count; ++r) {
      const std::string key((*group)->cell(r, 0)), value((*group)->cell(r, 1));
      // Strictly rising pairs rule out a repeated row as well as a wrong order. The first row is
      // compared with two empty strings, which sort below any real key.
      ASSERT_TRUE(std::tie(previous_key, previous_value) < std::tie(key, value)) << key << " " << value;
      size_t pos = 0;
      klib::next_scalar(key, pos);
      EXPECT_EQ(pos, key.size()) << key;  // one character
      for (size_t i = 0; i < value.size();) {
        const char32_t c = klib::next_scalar(value, i);
        EXPECT_TRUE((c >= U'a' && c <= U'z') || c == U'ü') << value;
      }
      keys.insert(key);
      previous_key = key;
      previous_value = value;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 19014u);
  // 148 full groups hold 18,944 rows, and the remaining 70 make the last one.
  EXPECT_EQ(groups, 149u);  // 128 rows a group
  EXPECT_EQ(keys.size(), 17859u);
}

TEST(BuiltInPinyinTable, Readings) {
  ColumnProvider p = ColumnProvider::built_in();
  EXPECT_EQ(lookup(p, "北"), (Strings{"bei"}));
  EXPECT_EQ(lookup(p, "京"), (Strings{"jing"}));
  EXPECT_EQ(lookup(p, "行"), (Strings{"hang", "heng", "xing"}));
  EXPECT_EQ(lookup(p, "长"), (Strings{"chang", "zhang"}));
  // "ü" stays a letter of its own in the table, so "lu" and "lü" are two readings.
  EXPECT_EQ(lookup(p, "绿"), (Strings{"lu", "lü"}));
  // A group's representative carries the readings of all its members.
  EXPECT_EQ(lookup(p, "乾"), (Strings{"gan", "qian"}));
  EXPECT_TRUE(lookup(p, "a").empty());
}

}  // namespace
}  // namespace lookup_common
