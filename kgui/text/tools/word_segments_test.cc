#include "kgui/text/tools/word_segments.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <string>
#include <vector>

#include "klib/testing/break_test_file.h"

namespace kgui {
namespace {

std::vector<uint32_t> bounds_of(std::string_view text) {
  std::vector<uint32_t> b;
  word_bounds(text, b);
  return b;
}

// Every line of Unicode's word break conformance file, forwards through `word_bounds` and backwards
// through `prev_word_boundary`.
TEST(WordSegments, AgreeWithTheWholeConformanceFile) {
  const std::vector<klib::testing::BreakCase> cases = klib::testing::read_break_test_file("WordBreakTest.txt");
  ASSERT_EQ(cases.size(), 1823u);
  for (const klib::testing::BreakCase& c : cases) {
    EXPECT_EQ(bounds_of(c.text), c.bounds) << "line " << c.line;
    std::vector<uint32_t> backwards{static_cast<uint32_t>(c.text.size())};
    for (size_t pos = c.text.size(); pos > 0;) {
      pos = prev_word_boundary(c.text, pos);
      backwards.insert(backwards.begin(), static_cast<uint32_t>(pos));
    }
    EXPECT_EQ(backwards, c.bounds) << "line " << c.line << " backwards";
  }
}

// ICU's word iterator (the root locale, with its CJK dictionary) keeps '日本語' whole; ours gives one
// segment per ideograph, which word selection and caret movement need.
TEST(WordSegments, IdeographsAreSegmentsOfTheirOwnUnlikeIcusIterator) {
  const std::string text = "日本語";
  UErrorCode st = U_ZERO_ERROR;
  UBreakIterator* icu = ubrk_open(UBRK_WORD, "", nullptr, 0, &st);
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &st);
  ubrk_setUText(icu, &ut, &st);
  ASSERT_TRUE(U_SUCCESS(st));
  std::vector<uint32_t> icu_bounds;
  for (int32_t b = ubrk_first(icu); b != UBRK_DONE; b = ubrk_next(icu)) icu_bounds.push_back(static_cast<uint32_t>(b));
  utext_close(&ut);
  ubrk_close(icu);

  EXPECT_EQ(icu_bounds, (std::vector<uint32_t>{0, 9}));
  EXPECT_EQ(bounds_of(text), (std::vector<uint32_t>{0, 3, 6, 9}));
}

TEST(WordSegments, StepsFromAnyPosition) {
  struct Case {
    std::string_view text;
    size_t pos;
    size_t next, prev;
  };
  const Case cases[] = {
      {"can't stop", 0, 5, 0},
      {"can't stop", 2, 5, 0},  // from inside a word
      {"can't stop", 5, 6, 0},
      {"can't stop", 10, 10, 6},  // at the end
      {"abc123def", 4, 9, 0},     // letters and digits are one segment
      {"日本語abc", 3, 6, 0},
      {"日本語abc", 12, 12, 9},
      {"", 0, 0, 0},
      // Flags pair from the start of their run: 🇫🇷🇩🇪 is two segments of eight bytes.
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 4, 8, 0},
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 12, 16, 8},
      // A mark after a line break starts a segment of its own; after a letter it extends it.
      {"\n\u0308a", 1, 3, 0},
      {"a\u0308b", 0, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_word_boundary(c.text, c.pos), c.next) << c.text << " at " << c.pos;
    EXPECT_EQ(prev_word_boundary(c.text, c.pos), c.prev) << c.text << " at " << c.pos;
  }
}

}  // namespace
}  // namespace kgui
