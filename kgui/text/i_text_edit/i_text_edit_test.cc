#include "kgui/text/i_text_edit/i_text_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace kgui {
namespace {

TEST(TextEditTest, WordUnderAHit) {
  struct Case {
    std::string text;
    HitPos hit;
    std::optional<TextRange> want;
  };
  const Case cases[] = {
      {"hello world", {8, true}, TextRange{6, 11}},   // on the r
      {"hello world", {5, true}, TextRange{0, 5}},    // left half of the space: the letters before
      {"hello world", {6, false}, TextRange{6, 11}},  // right half of the space
      {"abc123", {4, true}, TextRange{3, 6}},         // on the 2: only the digits
      {"abc123", {1, true}, TextRange{0, 3}},
      {"\u65E5\u672C\u8A9Eabc", {3, true}, TextRange{0, 9}},  // an ideograph run is one word
      {"\u65E5\u672C\u8A9Eabc", {0, true}, TextRange{0, 3}},
      {"\u65E5\u672C\u8A9Eabc", {9, false}, TextRange{0, 9}},
      {"\u65E5\u672C\u8A9Eabc", {9, true}, TextRange{9, 12}},
      {"abc  ", {5, false}, TextRange{3, 5}},         // after the text: the trailing spaces
      {"\x01\x02", {1, true}, TextRange{0, 1}},
      {"", {0, true}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(word_range_at(c.text, c.hit), c.want) << c.text << " " << c.hit.pos;
}

TEST(TextEditTest, CaretSteps) {
  EXPECT_EQ(next_caret_index("foo  bar", 5, false, true), 0u);
  EXPECT_EQ(prev_word_start("foo  bar", 5), 0u);
  EXPECT_EQ(next_caret_index("  foo, bar", 0, true, true), 5u);
  EXPECT_EQ(next_caret_index("e\u0301x", 0, true, false), 3u);  // a combining sequence in one step
  EXPECT_EQ(next_caret_index("e\u0301x", 3, false, false), 0u);
  EXPECT_EQ(next_caret_index("ab", 9, true, false), 2u);  // past the end: taken as the end
  EXPECT_EQ(next_caret_index("ab", 0, false, false), 0u);
  EXPECT_EQ(next_caret_index("ab, ", 2, true, true), 4u);  // no word ahead: the end
}

}  // namespace
}  // namespace kgui
