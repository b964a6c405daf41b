/*
 * Checks the built-in variant table from two sides. One test walks the raw text line by line and
 * pins its size, group lengths and uniqueness; the others ask variant_group about members and
 * outsiders. The pinned counts belong to one generated table, so a regenerated one needs new
 * figures here.
 */
#include "kfull_text/chinese_convert/variant_table.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <set>
#include <string>

#include "klib/utils/sequence_tools/graphemes.h"

namespace kfull_text {
namespace {

std::u32string scalars(std::string_view s) {
  std::u32string out;
  for (size_t pos = 0; pos < s.size();) out.push_back(klib::next_scalar(s, pos));
  return out;
}

// The figures of the table that tools/search_tables generated from Unihan.
TEST(VariantTable, HasTheGeneratedShape) {
  const std::string_view table = variant_table();
  EXPECT_EQ(table.size(), 56415u);
  EXPECT_NE(table.back(), '\n');
  std::set<char32_t> seen;
  size_t lines = 0;
  // The bound is <= so that a line feed at the very end would yield one more, empty group and fail
  // the size check.
  for (size_t start = 0; start <= table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const std::u32string group = scalars(table.substr(start, end - start));
    EXPECT_GE(group.size(), 2u);
    EXPECT_LE(group.size(), 12u);
    for (char32_t c : group) {
      EXPECT_TRUE(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UNIFIED_IDEOGRAPH));
      EXPECT_TRUE(seen.insert(c).second) << "in two groups: " << static_cast<uint32_t>(c);
    }
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 6865u);
  EXPECT_EQ(seen.size(), 14905u);
}

TEST(VariantTable, LooksUpTheGroupOfAnyMember) {
  EXPECT_EQ(variant_group(U'東'), "东東");
  EXPECT_EQ(variant_group(U'东'), "东東");
  EXPECT_EQ(variant_group(U'國'), "国囯國");
  EXPECT_EQ(variant_group(U'臺')->substr(0, 3), "台");

  // The table's first and last lines have a line feed on one side only, so they test the lookup at
  // both ends.
  const std::string_view table = variant_table();
  const std::string_view first = table.substr(0, table.find('\n'));
  for (char32_t c : scalars(first)) EXPECT_EQ(variant_group(c), first);
  const std::string_view last = table.substr(table.rfind('\n') + 1);
  for (char32_t c : scalars(last)) EXPECT_EQ(variant_group(c), last);
}

TEST(VariantTable, OtherCharactersHaveNoGroup) {
  // The line feed does occur in the table, but as a separator.
  for (char32_t c : {U'a', U'か', U'カ', U'北', U'京', U'\n', U'\0'}) {
    EXPECT_FALSE(variant_group(c).has_value()) << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace kfull_text
