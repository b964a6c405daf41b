/*
 * Checks the splitting of UTF-8 text into grapheme clusters and the scalar decoding and encoding
 * beneath it. Bounds are compared as byte offsets, first on small texts and then on the Unicode
 * conformance cases; the decoder is checked by round trips and against the general multibyte
 * decoder.
 */
#include "klib/utils/sequence_tools/graphemes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klib/testing/break_test_file.h"

namespace klib {
namespace {

std::vector<uint32_t> bounds_of(std::string_view text) {
  std::vector<uint32_t> b;
  grapheme_bounds(text, b);
  return b;
}

TEST(Graphemes, SmallTexts) {
  // Bounds include both 0 and the text size, which coincide for an empty text.
  EXPECT_EQ(bounds_of(""), (std::vector<uint32_t>{0}));
  EXPECT_EQ(bounds_of("ab\r\nc"), (std::vector<uint32_t>{0, 1, 2, 4, 5}));
  EXPECT_EQ(bounds_of("e\u0301x"), (std::vector<uint32_t>{0, 3, 4}));
  EXPECT_EQ(bounds_of("北京"), (std::vector<uint32_t>{0, 3, 6}));
}

// Every case of Unicode's grapheme break conformance file.
TEST(Graphemes, AgreeWithTheConformanceFile) {
  const std::vector<testing::BreakCase> cases = testing::read_break_test_file("GraphemeBreakTest.txt");
  // An exact count keeps a missing or shortened file from passing with few or no cases.
  ASSERT_EQ(cases.size(), 602u);
  for (const testing::BreakCase& c : cases) EXPECT_EQ(bounds_of(c.text), c.bounds) << "line " << c.line;
}

TEST(Utf8, RoundTrip) {
  std::string s;
  // One scalar for each UTF-8 length, one to four bytes.
  for (char32_t c : {U'a', U'é', U'北', U'𠀀'}) append_utf8(s, c);
  size_t pos = 0;
  std::u32string back;
  while (pos < s.size()) back.push_back(next_scalar(s, pos));
  EXPECT_EQ(back, U"aé北𠀀");
}

// The three-byte forms are decoded inline; every scalar must still come back, and malformed bytes as the
// general decoder reads them.
TEST(Utf8, InlineDecodingAgreesWithTheGeneralDecoder) {
  for (char32_t c = 1; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 97) {
    // Surrogates are not scalar values and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    append_utf8(s, c);
    size_t pos = 0;
    ASSERT_EQ(next_scalar(s, pos), c);
    ASSERT_EQ(pos, s.size());
  }
  // Truncated sequences, wrong continuation bytes, an encoded surrogate and an overlong form.
  for (std::string_view bad : {"\xE4\xB8", "\xE4\x41\x42", "\xE4\xB8\xC0", "\xED\xA0\x80", "\xEF\xBF", "\xE0\x80\x80",
                               "\xEE\x80", "\x80\x80\x80"}) {
    size_t inline_pos = 0, general_pos = 0;
    EXPECT_EQ(next_scalar(bad, inline_pos), next_scalar_multibyte(bad, general_pos));
    EXPECT_EQ(inline_pos, general_pos);
  }
}

}  // namespace
}  // namespace klib
