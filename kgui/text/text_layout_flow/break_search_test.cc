#include "kgui/text/text_layout_flow/break_search.h"

#include <gtest/gtest.h>

#include <string>

namespace kgui {
namespace {

TEST(BreakSearch, LastCandidateAtOrBeforeTheFitEnd) {
  struct Case {
    std::string text;
    size_t v, f;
    bool word_break;
    size_t want;
  };
  const Case cases[] = {
      {"hello world", 0, 8, false, 6},  // the space stays at the end of the first line
      {"hello world", 0, 5, false, 5},  // no opportunity: the line ends before the space
      {"hello world", 0, 3, false, 0},  // inside the only word: nothing breaks
      {"ab cd ef", 0, 5, false, 5},     // a space right at the fit end is the break
      {"ab  cd", 0, 4, false, 4},       // both spaces stay on the line
      {"hello world", 6, 9, false, 6},  // the search starts at the unplaced text
      {"a\fbcdef", 0, 4, false, 2},     // a form feed is a candidate like any other
      // Word-break mode: every grapheme start is a candidate, never inside a grapheme.
      {"abcdef", 0, 4, true, 4},
      {"ae\u0301bc", 0, 3, true, 1},  // F falls inside e + combining acute: the break is before the e
      // CJK: every ideograph is an opportunity.
      {"日本語", 0, 7, false, 6},
      // The window is 12 bytes past F, then on to a character boundary: the break after a space that
      // follows the fit end is not needed, but the window's end must not split the ideograph at byte 13.
      {"abcd 日本語日本語", 0, 3, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_break(c.text, c.v, c.f, c.word_break), c.want) << c.text << " V " << c.v << " F " << c.f;
  }
}

}  // namespace
}  // namespace kgui
