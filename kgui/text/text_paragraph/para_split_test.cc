#include "kgui/text/text_paragraph/para_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kgui {
namespace {

std::vector<std::pair<uint32_t, uint32_t>> spans(std::string_view text) {
  std::vector<ParaSpan> out;
  split_paragraphs(text, out);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const ParaSpan& s : out) pairs.emplace_back(s.start, s.len);
  return pairs;
}

TEST(ParaSplit, SeparatorsEndParagraphs) {
  using P = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(spans(""), (P{{0, 0}}));
  EXPECT_EQ(spans("a\nb"), (P{{0, 1}, {2, 1}}));
  EXPECT_EQ(spans("a\n"), (P{{0, 1}, {2, 0}}));
  EXPECT_EQ(spans("a\r\nb"), (P{{0, 2}, {3, 1}}));  // U+000D stays in the first paragraph
  EXPECT_EQ(spans("a\u2028b\u2029c"), (P{{0, 1}, {4, 1}, {8, 1}}));
  EXPECT_EQ(spans("a\v\f\u0085b"), (P{{0, 6}}));  // not separators
}

TEST(ParaSplit, LimitedMeasureEnd) {
  struct Case {
    std::string text;
    uint32_t max_line;
    size_t want;
  };
  const std::string a300(300, 'a');
  // 127 letters, then e + combining acute across the 128-byte limit, then more.
  const std::string mark = std::string(127, 'a') + "e\u0301" + std::string(50, 'b');
  // A family emoji (man ZWJ woman ZWJ girl, 18 bytes) starting at byte 120.
  const std::string family = std::string(120, 'a') + "\U0001F468\u200D\U0001F469\u200D\U0001F467" + "tail";
  const Case cases[] = {
      {"a\nb\nc\nd", 2, 5},                  // at most max_line + 1 paragraphs: a, b, c
      {a300, 1, 128},       {a300, 3, 300},  // the limit is past the end
      {mark, 1, 130},                        // the mark stays with its base
      {family, 1, 138},                      // the emoji sequence stays whole
      {"abc", 0, 0},        {"\nabc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(limited_measure_end(c.text, c.max_line), c.want) << c.text.substr(0, 20) << " max " << c.max_line;
  }
}

TEST(ParaSplit, UncommonCharsRemoved) { EXPECT_EQ(without_uncommon_chars("a\r\nb\u2028c\u2029"), "a\nbc\u2029"); }

}  // namespace
}  // namespace kgui
