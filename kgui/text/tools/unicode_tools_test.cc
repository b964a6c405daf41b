#include "kgui/text/tools/unicode_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "klib/testing/break_test_file.h"
#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui {
namespace {

// The lines of LineBreakTest.txt where ICU's root-locale rules differ from the file: its tailorings of
// numbers ("a.2", ",0") and hyphens ("-#"). A change of ICU or of the file changes this list.
const std::vector<int> kIcuLineBreakDifferences = {2265, 2267, 2421, 2423, 2425, 2427, 2429, 2431, 2873, 2875, 7477,
                                                   7576, 7577, 7578, 7579, 7580, 7581, 7583, 7584, 7585, 7586, 7587};

TEST(LineBreaks, AgreeWithTheConformanceFileExceptIcusTailorings) {
  const std::vector<klib::testing::BreakCase> cases = klib::testing::read_break_test_file("LineBreakTest.txt");
  ASSERT_EQ(cases.size(), 7654u);
  std::vector<int> differing;
  std::vector<uint32_t> got;
  for (const klib::testing::BreakCase& c : cases) {
    line_break_opportunities(c.text, got);
    if (got != c.bounds) differing.push_back(c.line);
  }
  EXPECT_EQ(differing, kIcuLineBreakDifferences);
}

// The lines of BidiCharacterTest.txt whose levels ICU resolves otherwise: explicit embeddings mixed with
// isolates, bracket pairs followed by combining marks, brackets nested past the pair stack.
const std::vector<int> kIcuBidiDifferences = {59, 60, 61, 62, 65, 66, 67, 68, 69, 70, 71,  72,  73,  74,  75, 76,
                                              77, 78, 79, 80, 83, 84, 85, 86, 87, 88, 102, 108, 113, 120, 164};

TEST(BidiLevels, AgreeWithTheConformanceFileExceptIcusCornerCases) {
  const std::string path = std::string(klib::testing::kUnicodeData) + "/BidiCharacterTest.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << " is missing (install unicode-data)";
  std::vector<int> differing;
  int cases = 0;
  std::vector<uint8_t> levels;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    // code points; paragraph direction (0 LTR, 1 RTL, 2 auto); paragraph level; levels (x: removed); order
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, ';');) fields.push_back(f);
    ASSERT_GE(fields.size(), 4u) << "line " << number;
    std::string text;
    std::vector<size_t> starts;
    std::istringstream cps(fields[0]);
    for (std::string cp; cps >> cp;) {
      starts.push_back(text.size());
      klib::append_utf8(text, static_cast<char32_t>(std::stoul(cp, nullptr, 16)));
    }
    const ParaDir dir = fields[1] == "0" ? ParaDir::Ltr : fields[1] == "1" ? ParaDir::Rtl : ParaDir::Auto;
    bidi_levels(text, dir, levels);
    ASSERT_EQ(levels.size(), text.size());
    std::istringstream want(fields[3]);
    bool same = true;
    size_t i = 0;
    for (std::string lv; want >> lv; ++i) {
      if (lv != "x" && levels[starts[i]] != std::stoi(lv)) same = false;
    }
    ASSERT_EQ(i, starts.size()) << "line " << number;
    if (!same) differing.push_back(number);
    ++cases;
  }
  EXPECT_EQ(cases, 91707);
  EXPECT_EQ(differing, kIcuBidiDifferences);
}

// Bidi class B (here U+000D) ends a bidi paragraph inside one text: the Hebrew after it takes its own
// right-to-left direction, while the Latin before it stays left to right, and a UTF-8 character's level
// sits on all of its bytes.
TEST(BidiLevels, ParagraphSeparatorInsideATextStartsANewDirection) {
  std::vector<uint8_t> levels;
  bidi_levels("ab\r\u05D0\u05D1 1", ParaDir::Auto, levels);
  EXPECT_EQ(levels, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 1, 1, 2}));
  bidi_levels("", ParaDir::Auto, levels);
  EXPECT_TRUE(levels.empty());
}

TEST(LineBreaks, OffsetsAreBytesOfTheWindow) {
  std::vector<uint32_t> got;
  line_break_opportunities("hello world", got);
  EXPECT_EQ(got, (std::vector<uint32_t>{6, 11}));
  line_break_opportunities("日本語 x", got);  // every ideograph, then after the space
  EXPECT_EQ(got, (std::vector<uint32_t>{3, 6, 10, 11}));
  line_break_opportunities("a\nb", got);  // mandatory and allowed alike
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 3}));
  line_break_opportunities("", got);
  EXPECT_TRUE(got.empty());
}

TEST(CharProperties, AnswerTheClassesTheLayoutAndEditingTest) {
  struct Case {
    char32_t c;
    bool space, white, alpha, numeric, common;
  };
  const Case cases[] = {
      {U' ', true, true, false, false, true},
      {U'\u200B', true, false, false, false, true},  // zero width space: a space for filling, not white space
      {U'\u00A0', false, true, false, false, true},  // no-break space is GL, not SP
      {U'\t', false, true, false, false, true},
      {U'a', false, false, true, false, false},
      {U'\u0661', false, false, false, true, false},  // Arabic-Indic digit one
      {U'\u2162', false, false, true, true, false},   // Roman numeral three: Nl, also Alphabetic
      {U'\u0301', false, false, false, false, true},  // combining acute: Inherited
      {U'\u65E5', false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(is_space_char(c.c), c.space);
    EXPECT_EQ(is_white_space(c.c), c.white);
    EXPECT_EQ(is_alphabetic(c.c), c.alpha);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_common_script(script_of(c.c)), c.common);
  }
  EXPECT_EQ(script_of(U'\u05D0'), USCRIPT_HEBREW);
}

}  // namespace
}  // namespace kgui
