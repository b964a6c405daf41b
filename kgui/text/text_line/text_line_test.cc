#include "kgui/text/text_line/text_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {

bool operator==(HitPos a, HitPos b) { return a.pos == b.pos && a.side == b.side; }
std::ostream& operator<<(std::ostream& os, HitPos h) { return os << "(" << h.pos << ", " << h.side << ")"; }

namespace {

constexpr const char* kShalom = "\u05E9\u05DC\u05D5\u05DD";  // four Hebrew letters, two bytes each
// DejaVu Sans Mono advances 1233/2048 em: at this size every character is 10 pixels wide.
constexpr float kMonoEm = 10.0f * 2048.0f / 1233.0f;

FontProperties mono() { return {{FontFamilyKind::Name, "DejaVu Sans Mono"}}; }

class TextLineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }
  static TextLine line(std::string_view text) { return TextLine(text, mono(), kMonoEm); }
};

TEST_F(TextLineTest, PositionsAtXWithRealFonts) {
  const TextLine ab = line("ab");
  ASSERT_FLOAT_EQ(ab.shape_res.meta.total_width, 20.0f);
  const TextLine shalom = line(kShalom);
  ASSERT_TRUE(shalom.shape_res.rtl);
  const float sw = shalom.shape_res.meta.total_width;
  ASSERT_GT(sw, 0);
  const TextLine accent = line("e\u0301x");  // e and a combining acute: one 10-pixel cluster of three bytes
  struct Case {
    const char* name;
    const TextLine& line;
    float x;
    HitPos want;
  };
  const TextLine empty = line("");
  const Case cases[] = {
      {"empty", empty, 0, {0, false}},
      {"empty, right", empty, 7, {0, false}},
      {"empty, left", empty, -7, {0, false}},
      {"ab left half of a", ab, 4, {0, true}},
      {"ab right half of a", ab, 6, {1, false}},
      {"ab left end", ab, 0, {0, true}},
      {"ab right end", ab, 20, {2, false}},
      {"ab past the end", ab, 25, {2, false}},
      {"ab left of the line", ab, -3, {0, true}},
      {"ab right half of b", ab, 16, {2, false}},
      {"rtl left end", shalom, 0, {8, false}},
      {"rtl right end", shalom, sw, {0, true}},
      {"rtl right half of the first letter", shalom, sw - 1, {0, true}},
      {"rtl left half of the first letter", shalom, shalom.x_of_index(2) * 0.75f + sw * 0.25f, {2, false}},
      {"accent right half", accent, 6, {3, false}},
      {"accent left half", accent, 4, {0, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line.index_at_x(c.x), c.want) << c.name;
}

TEST_F(TextLineTest, WordUnderX) {
  const TextLine l = line("hello world");
  EXPECT_EQ(l.word_range_at(85), (TextRange{6, 11}));  // on the r
  EXPECT_EQ(l.word_range_at(52), (TextRange{0, 5}));   // left half of the space
  EXPECT_EQ(l.word_range_at(58), (TextRange{6, 11}));  // right half
  EXPECT_EQ(line("").word_range_at(3), std::nullopt);
}

TEST_F(TextLineTest, CaretXWithRealFonts) {
  const TextLine ab = line("a\u00E9b");  // é is two bytes: 1 and 2
  const TextLine shalom = line(kShalom);
  const float sw = shalom.shape_res.meta.total_width;
  const TextLine accent = line("e\u0301x");
  struct Case {
    const char* name;
    const TextLine& line;
    uint32_t pos;
    float want;
  };
  const TextLine empty = line("");
  const Case cases[] = {
      {"empty", empty, 0, 0},
      {"start", ab, 0, 0},
      {"é", ab, 1, 10},
      {"inside é: its left edge", ab, 2, 10},
      {"b", ab, 3, 20},
      {"end", ab, 4, 30},
      {"past the end", ab, 9, 30},
      {"rtl start: the right edge", shalom, 0, sw},
      {"rtl inside the first letter: its right edge", shalom, 1, sw},
      {"rtl end: the left edge", shalom, 8, 0},
      {"inside a combining cluster", accent, 1, 0},
      {"after it", accent, 3, 10},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.line.x_of_index(c.pos), c.want) << c.name;
  // The letters of the right-to-left line step leftwards.
  for (uint32_t p = 2; p <= 8; p += 2) EXPECT_LT(shalom.x_of_index(p), shalom.x_of_index(p - 2)) << p;
}

TEST_F(TextLineTest, CaretMovesInLogicalOrder) {
  const TextLine ab = line("ab cd");
  const TextLine shalom = line(kShalom);
  const TextLine accent = line("e\u0301x");
  using D = CaretDirection;
  struct Case {
    const char* name;
    const TextLine& line;
    uint32_t caret;
    D dir;
    bool by_word;
    std::pair<bool, uint32_t> want;
  };
  const Case cases[] = {
      {"up", ab, 2, D::Up, false, {false, 0}},
      {"down", ab, 2, D::Down, false, {false, 0}},
      {"page up", ab, 2, D::PageUp, false, {false, 0}},
      {"page down", ab, 2, D::PageDown, false, {false, 0}},
      {"start from 0", ab, 0, D::Start, false, {false, 0}},
      {"start", ab, 3, D::Start, true, {true, 0}},
      {"end", ab, 3, D::End, false, {true, 5}},
      {"right", ab, 0, D::Right, false, {true, 1}},
      {"right by word", ab, 0, D::Right, true, {true, 2}},
      {"left by word", ab, 5, D::Left, true, {true, 3}},
      {"right at the end", ab, 5, D::Right, false, {false, 5}},
      {"over a combining accent", accent, 0, D::Right, false, {true, 3}},
      {"back over it", accent, 3, D::Left, false, {true, 0}},
      {"rtl: right goes back", shalom, 4, D::Right, false, {true, 2}},
      {"rtl: left goes on", shalom, 4, D::Left, false, {true, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line.move_caret(c.caret, c.dir, c.by_word), c.want) << c.name;
}

// 'ab' and two right-to-left letters of two bytes each (bytes 2 to 6), shaped by hand as a reversed group with
// one symbol for several characters somewhere in the line: caret moves follow the drawn order.
TextLine mixed_fixture() {
  TextLine l("", mono(), kMonoEm);
  l.text = "ab\u05D0\u05D1";
  TextShapedRes& r = l.shape_res;
  r = {};
  r.multi_c_symbol = true;
  auto glyph = [](uint32_t cluster, uint32_t len) {
    return std::pair{FontShapedInfo{len, 1, cluster}, FontShapedPos{10, 0, 0, 0}};
  };
  TextShapedGroup latin;
  latin.cluster = 0;
  latin.str_len = 2;
  latin.meta.total_width = 20;
  latin.pos_list = {glyph(0, 1), glyph(1, 1)};
  TextShapedGroup hebrew;
  hebrew.cluster = 2;
  hebrew.str_len = 4;
  hebrew.reversed = true;
  hebrew.multi_c_symbol = true;
  hebrew.meta.total_width = 20;
  hebrew.pos_list = {glyph(2, 2), glyph(0, 2)};  // visual order: the second letter drawn first
  r.groups = {latin, hebrew};
  r.meta.total_width = 40;
  return l;
}

TEST_F(TextLineTest, VisualStepsOverAReversedGroup) {
  const TextLine l = mixed_fixture();
  using D = CaretDirection;
  struct Step {
    uint32_t from;
    D dir;
    std::pair<bool, uint32_t> want;
    float x;  // where the caret is drawn after the step
  };
  const Step steps[] = {
      {2, D::Right, {true, 4}, 30},   // one letter into the run, drawn right to left
      {4, D::Right, {true, 6}, 40},   // the line's visual right end
      {6, D::Right, {false, 6}, 40},  // nothing further right
      {6, D::Left, {true, 4}, 30},   {4, D::Left, {true, 2}, 20},  {2, D::Left, {true, 1}, 10},
      {0, D::Left, {false, 0}, 0},   {0, D::Right, {true, 1}, 10},
  };
  for (const Step& s : steps) {
    const auto got = l.move_caret(s.from, s.dir, false);
    EXPECT_EQ(got, s.want) << s.from << (s.dir == D::Right ? " right" : " left");
    EXPECT_FLOAT_EQ(l.x_of_index(got.second), s.x) << s.from;
  }
  // By word: the run holds one word, crossed in one step.
  EXPECT_EQ(l.move_caret(2, D::Right, true), (std::pair{true, 6u}));
  // On the left edge of the reversed group, x belongs to the end of 'ab'.
  EXPECT_EQ(l.index_at_x(20), (HitPos{2, false}));
  // The run's logical start is drawn at its left (after 'ab') and its end at the line's right end: a point on
  // the run's outer letters answers the end drawn nearest, not the letter's own logical edge.
  EXPECT_EQ(l.index_at_x(36), (HitPos{6, false}));  // right half of the first letter
  EXPECT_EQ(l.index_at_x(24), (HitPos{2, true}));   // left half of the second letter
  EXPECT_EQ(l.index_at_x(31), (HitPos{4, false}));  // left half of the first letter: between the two
}

TEST_F(TextLineTest, EditsReplaceBytesAndReshape) {
  TextLine l = line("hello");
  replace_byte_range(l.text, 5, 5, " world");
  l.shape();
  EXPECT_FLOAT_EQ(l.shape_res.meta.total_width, 110);
  EXPECT_EQ(l.delete_range(0, 6), 0u);
  EXPECT_EQ(l.text, "world");
  EXPECT_FLOAT_EQ(l.shape_res.meta.total_width, 50);
  EXPECT_EQ(l.delete_range(3, 3), 3u);  // nothing to remove
  EXPECT_EQ(l.text, "world");
  replace_byte_range(l.text, 0, 5, "\u00E9");
  EXPECT_EQ(l.text, "\u00E9");
}

#ifdef NDEBUG
TEST_F(TextLineTest, EditsOffCharacterBoundariesAreClampedInRelease) {
  std::string t = "a\u00E9b";
  replace_byte_range(t, 2, 9, "x");  // inside é and past the end
  EXPECT_EQ(t, "ax");
}
#endif

}  // namespace
}  // namespace kgui
