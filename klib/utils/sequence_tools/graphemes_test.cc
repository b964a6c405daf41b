#include "klib/utils/sequence_tools/graphemes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace klib {
namespace {

std::vector<uint32_t> bounds_of(std::string_view text) {
  std::vector<uint32_t> b;
  grapheme_bounds(text, b);
  return b;
}

TEST(Graphemes, SmallTexts) {
  EXPECT_EQ(bounds_of(""), (std::vector<uint32_t>{0}));
  EXPECT_EQ(bounds_of("ab\r\nc"), (std::vector<uint32_t>{0, 1, 2, 4, 5}));
  EXPECT_EQ(bounds_of("e\u0301x"), (std::vector<uint32_t>{0, 3, 4}));
  EXPECT_EQ(bounds_of("北京"), (std::vector<uint32_t>{0, 3, 6}));
}

// Every case of Unicode's grapheme break conformance file.
TEST(Graphemes, AgreeWithTheConformanceFile) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "unicode-data is not installed";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.empty()) continue;
    std::istringstream tokens(line);
    std::string tok, text;
    std::vector<uint32_t> want;
    while (tokens >> tok) {
      if (tok == "÷") {
        want.push_back(static_cast<uint32_t>(text.size()));
      } else if (tok != "×") {
        append_utf8(text, static_cast<char32_t>(std::stoul(tok, nullptr, 16)));
      }
    }
    EXPECT_EQ(bounds_of(text), want) << line;
    ++cases;
  }
  EXPECT_GT(cases, 500);
}

TEST(Utf8, RoundTrip) {
  std::string s;
  for (char32_t c : {U'a', U'é', U'北', U'𠀀'}) append_utf8(s, c);
  size_t pos = 0;
  std::u32string back;
  while (pos < s.size()) back.push_back(next_scalar(s, pos));
  EXPECT_EQ(back, U"aé北𠀀");
}

}  // namespace
}  // namespace klib
