#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/text_paragraph/text_paragraph.h"

namespace kgui::para_positions_test {
namespace {

constexpr const char* kShalom = "\u05E9\u05DC\u05D5\u05DD";  // four Hebrew letters, two bytes each

class PositionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }

  static TextParagraph laid(const std::string& text, float width, TextParaStyle style = {}) {
    TextParagraph p;
    p.selectable = true;
    p.set_style(style);
    p.set_text(text);
    p.relayout(width);
    return p;
  }
};

TEST_F(PositionsTest, CaretTablesWithRealFonts) {
  {
    // Left to right: entry k is the left edge of the cluster at k, the last the line's end.
    TextParagraph p = laid("hello", 500);
    const SinglePara& sp = p.paras[0];
    ASSERT_EQ(sp.c_xs.size(), 1u);
    const std::vector<float>& xs = sp.c_xs[0];
    ASSERT_EQ(xs.size(), 6u);
    EXPECT_EQ(xs[0], 0);
    for (size_t k = 1; k < xs.size(); ++k) EXPECT_GT(xs[k], xs[k - 1]) << k;
    const PiecePart& part = sp.f.lines[0].parts.back();
    EXPECT_FLOAT_EQ(xs[5], part.left + part.width);
  }
  {
    // Right to left, two bytes per letter: the caret of the logical start is the right edge, the offsets
    // inside a letter take the x of its start.
    TextParagraph p = laid(kShalom, 500);
    const std::vector<float>& xs = p.paras[0].c_xs[0];
    ASSERT_EQ(xs.size(), 9u);
    EXPECT_FLOAT_EQ(xs[0], 500);  // aligned Start: the right edge of the box
    for (size_t k = 1; k < xs.size(); k += 2) EXPECT_EQ(xs[k], xs[k - 1]) << k;
    for (size_t k = 2; k < xs.size(); k += 2) EXPECT_LT(xs[k], xs[k - 2]) << k;
    EXPECT_FLOAT_EQ(xs[8], p.paras[0].f.lines[0].parts.front().left);
  }
  {
    // Arabic letters join into one shaped run; every offset still has a caret, moving right to left.
    TextParagraph p = laid("\u0645\u0631\u062D\u0628\u0627", 500);
    const std::vector<float>& xs = p.paras[0].c_xs[0];
    ASSERT_EQ(xs.size(), 11u);
    for (size_t k = 2; k < xs.size(); k += 2) EXPECT_LE(xs[k], xs[k - 2]) << k;
    EXPECT_LT(xs[10], xs[0]);
  }
  {
    // A combining sequence is one cluster: offsets inside it take its start's x.
    TextParagraph p = laid("ae\u0301b", 500);
    const std::vector<float>& xs = p.paras[0].c_xs[0];
    ASSERT_EQ(xs.size(), 6u);
    EXPECT_EQ(xs[2], xs[1]);
    EXPECT_EQ(xs[3], xs[1]);
    EXPECT_GT(xs[4], xs[1]);
  }
  {
    // An empty line: one item, one entry, the item's left edge.
    TextParaStyle centred;
    centred.align = TextAlign::Center;
    TextParagraph p = laid("", 200, centred);
    ASSERT_EQ(p.paras[0].c_xs.size(), 1u);
    EXPECT_EQ(p.paras[0].c_xs[0], std::vector<float>{100});
  }
}

TEST_F(PositionsTest, WidthZeroHasNoTablesAndTheQueriesStillAnswer) {
  TextParaStyle centred;
  centred.align = TextAlign::Center;
  TextParagraph p = laid("ab\ncd", 0, centred);
  for (const SinglePara& sp : p.paras) {
    EXPECT_TRUE(sp.hits.empty());
    EXPECT_TRUE(sp.c_xs.empty());
  }
  EXPECT_EQ(p.caret_pos(1), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(p.offset_at_point(10, 30).pos, 0u);
  std::vector<SelRect> rects;
  p.selection_rects(0, 5, rects);
  EXPECT_TRUE(rects.empty());
  EXPECT_FALSE(p.move_caret(0, CaretDirection::Down, false).first);
}

TEST_F(PositionsTest, CaretPositions) {
  TextParaStyle centred;
  centred.align = TextAlign::Center;
  TextParagraph empty = laid("", 200, centred);
  EXPECT_EQ(empty.caret_pos(0), std::make_pair(100.0f, 0.0f));

  // The end after a right-to-left last line: the left edge of that line's leftmost part.
  TextParagraph rtl = laid(std::string("ab\n") + kShalom, 300);
  const SinglePara& last = rtl.paras[1];
  const auto end = rtl.caret_pos(static_cast<uint32_t>(rtl.text.size()));
  EXPECT_FLOAT_EQ(end.first, last.f.lines[0].parts.front().left);
  EXPECT_EQ(end.second, last.lines[0].top);
  EXPECT_EQ(end.second, 28);  // 24 + the gap of 4
}

TEST_F(PositionsTest, PointsOnAndBesideALine) {
  TextParagraph p = laid("hello world", 500);
  const std::vector<float>& xs = p.paras[0].c_xs[0];
  struct Case {
    float x, y;
    uint32_t pos;
    bool side;
  };
  const Case cases[] = {
      {-20, 5, 0, true},             // left of the text: the first offset
      {xs[1] + 0.5f, 5, 1, true},    // just inside the second letter
      {xs[2] - 0.5f, 5, 2, false},   // the right half of the second letter
      {450, 5, 11, false},           // right of the text: the line's end
      {450, 500, 11, false},         // below the text: the last line
      {xs[6] + 0.5f, -50, 6, true},  // above the text: the first line
  };
  for (const Case& c : cases) {
    const HitPos h = p.offset_at_point(c.x, c.y);
    EXPECT_EQ(h.pos, c.pos) << c.x << "," << c.y;
    EXPECT_EQ(h.side, c.side) << c.x << "," << c.y;
  }
  const std::optional<TextRange> word = p.word_range_at(xs[9] + 1, 5);  // on the r
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, TextRange(6, 11));
}

TEST_F(PositionsTest, HorizontalCaretMoves) {
  // On a right-to-left paragraph Right steps backward in the text and Left forward.
  TextParagraph rtl = laid(kShalom, 300);
  EXPECT_EQ(rtl.move_caret(4, CaretDirection::Right, false), std::make_pair(true, 2u));
  EXPECT_EQ(rtl.move_caret(4, CaretDirection::Left, false), std::make_pair(true, 6u));
  EXPECT_EQ(rtl.move_caret(0, CaretDirection::Right, false), std::make_pair(false, 0u));

  TextParagraph ltr = laid("foo  bar\nbaz", 300);
  struct Case {
    uint32_t caret;
    CaretDirection dir;
    bool unit;
    uint32_t want;
  };
  const Case cases[] = {
      {0, CaretDirection::Right, true, 3},                                        // the end of the next word
      {3, CaretDirection::Right, true, 8},   {7, CaretDirection::Left, true, 5},  // the start of the previous word
      {10, CaretDirection::Start, true, 9},                                       // the paragraph's start
      {10, CaretDirection::Start, false, 0}, {1, CaretDirection::End, true, 8},
      {1, CaretDirection::End, false, 12},   {12, CaretDirection::Right, false, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ltr.move_caret(c.caret, c.dir, c.unit).second, c.want) << c.caret << " " << int(c.dir);
  }
}

TEST_F(PositionsTest, VerticalMovesKeepTheGoalColumn) {
  TextParagraph p = laid("wwwwwwww\nii\nwwwwwwww", 500);
  // Down and Up at the ends change nothing.
  EXPECT_FALSE(p.move_caret(2, CaretDirection::Up, false).first);
  EXPECT_FALSE(p.move_caret(15, CaretDirection::Down, false).first);

  const uint32_t start = 12 + 6;  // sixth w of the last paragraph
  auto [moved, c1] = p.move_caret(start, CaretDirection::Up, false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(c1, 11u);  // the end of "ii", the nearest stop
  auto [moved2, c2] = p.move_caret(c1, CaretDirection::Up, false);
  ASSERT_TRUE(moved2);
  EXPECT_EQ(c2, 6u);  // the column where the series began, not that of "ii"'s end

  // A Right between two Up moves starts a new goal column.
  p.move_caret(start, CaretDirection::Up, false);
  const uint32_t left = p.move_caret(11, CaretDirection::Left, false).second;
  EXPECT_EQ(left, 10u);
  const uint32_t up = p.move_caret(left, CaretDirection::Up, false).second;
  EXPECT_EQ(up, 0u);  // the column of the second i, not the old one (which gave 6)
}

TEST_F(PositionsTest, PageDownMovesByTheVisibleHeight) {
  TextParaStyle style;
  style.px_em = 10;
  std::string text;
  for (int i = 0; i < 10; ++i) text += i == 0 ? "ab" : " ab";
  TextParagraph p = laid(text, 15, style);
  ASSERT_EQ(p.paras[0].lines.size(), 10u);
  p.last_ui_height = 100;  // r = max(17.5, 70): four lines of 15
  const auto [moved, caret] = p.move_caret(0, CaretDirection::PageDown, false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(p.locate_offset(caret), std::make_pair(size_t{0}, size_t{4}));
  const auto [moved_up, back] = p.move_caret(caret, CaretDirection::PageUp, false);
  EXPECT_TRUE(moved_up);
  EXPECT_EQ(back, 0u);
}

TEST_F(PositionsTest, SelectionRectangles) {
  TextParagraph p = laid("ab\ncd", 300);
  std::vector<SelRect> rects;
  p.selection_rects(5, 0, rects);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].top, 0);
  EXPECT_EQ(rects[1].top, 28);
  EXPECT_EQ(rects[0].left, p.paras[0].c_xs[0][0]);
  EXPECT_EQ(rects[0].right, p.paras[0].c_xs[0][2]);

  // Mixed directions on one line: one rectangle per run.
  TextParagraph mixed = laid(std::string("ab ") + kShalom + " cd", 400);
  rects.clear();
  mixed.selection_rects(0, static_cast<uint32_t>(mixed.text.size()), rects);
  EXPECT_EQ(rects.size(), 1u);  // every cluster selected: the runs touch
  rects.clear();
  mixed.selection_rects(1, 7, rects);  // "b ", then the first two Hebrew letters
  EXPECT_EQ(rects.size(), 2u);
}

TEST_F(PositionsTest, LinesPastTheLimitAreNeverRead) {
  TextParagraph p;
  p.selectable = true;
  p.max_line = 1;
  p.set_text("one\ntwo\nthree");
  p.relayout(300);
  ASSERT_EQ(p.paras[1].lines.size(), 0u);
  const auto end_of_first = p.caret_pos(3);
  EXPECT_EQ(p.caret_pos(10), end_of_first);
  EXPECT_EQ(p.caret_pos(static_cast<uint32_t>(p.text.size())), end_of_first);
  EXPECT_EQ(p.offset_at_point(400, 200).pos, 3u);
  EXPECT_FALSE(p.move_caret(1, CaretDirection::Down, false).first);
  std::vector<SelRect> rects;
  p.selection_rects(0, 13, rects);
  EXPECT_EQ(rects.size(), 1u);
}

// Where a run against the paragraph's direction ends, the half of a glyph next to the boundary stands for the
// offset on the other side of it, with the caret where the paragraph's direction puts that offset: at the
// boundary's side facing the text before it.
TEST_F(PositionsTest, CaretsWhereARunOfTheOtherDirectionEnds) {
  auto item_of = [](const TextHitTestLine& hit, uint32_t id) {
    for (const TextItem& item : hit.items) {
      if (item.id == id && item.fake == TextItemFake::NotFake) return item;
    }
    ADD_FAILURE() << "no item at offset " << id;
    return TextItem{};
  };
  auto run_of = [](const MeasuredLine& line, bool odd) {
    for (const PiecePart& part : line.parts) {
      if (part.piece_idx && (part.bd_lv % 2 == 1) == odd) return std::pair{part.left, part.left + part.width};
    }
    ADD_FAILURE() << "no run of that direction";
    return std::pair{0.0f, 0.0f};
  };
  struct Case {
    const char* what;
    std::string text;
    uint32_t on;  // the item the point lies on
    float at;     // where in it, as a fraction of its width from its left
    uint32_t id;  // the offset answered
    bool side;
    bool run_right;  // the caret at the other-direction run's right edge, else its left edge
  };
  const std::string he = kShalom;  // 8 bytes
  const Case cases[] = {
      // Left to right with a Hebrew word: the right half of its first letter (visually its rightmost) is that
      // word's start, whose caret follows the space before it, at the word's left edge.
      {"rule C, left-to-right paragraph", "ab " + he + " cd", 3, 0.75f, 3, true, false},
      // Right to left with a Latin word: the right half of its last letter is the space after it, whose caret
      // sits at the Latin word's left edge, and the left half of the space before the word is the word's
      // start, at its right edge.
      {"rule C, right-to-left paragraph", he + " abc " + he, 11, 0.75f, 12, false, false},
      {"rule D, right-to-left paragraph", he + " abc " + he, 8, 0.25f, 9, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextParagraph p = laid(c.text, 400);
    const SinglePara& sp = p.paras[0];
    ASSERT_EQ(sp.lines.size(), 1u);
    const TextHitTestLine& hit = sp.hits[0];
    const MeasuredLine& line = sp.f.lines[0];
    const auto [run_left, run_right] = run_of(line, line.bd_lv % 2 == 0);
    const float want_x = c.run_right ? run_right : run_left;
    const TextItem on = item_of(hit, c.on);
    const std::optional<HitX> h = hit.hit_x(on.left + c.at * on.width);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, c.id);
    EXPECT_EQ(h->side, c.side);
    EXPECT_FLOAT_EQ(h->x, want_x);
    EXPECT_FLOAT_EQ(p.caret_pos(c.id).first, want_x);
  }
}

// For random mixed-direction paragraphs: every x inside a line box hits, and the point at an offset's caret
// answers an offset with the same caret x.
TEST_F(PositionsTest, RandomMixedParagraphsRoundTrip) {
  const char* words[] = {"ab", "xyz",     "\u05E9\u05DC\u05D5\u05DD", "\u0645\u0631\u062D\u0628\u0627", "12", "(", ")",
                         " ",  "e\u0301", "\u05D0\u05D1 12"};
  std::mt19937 rng(38);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) {
      text += words[rng() % std::size(words)];
      if (rng() % 3 == 0) text += ' ';
      if (rng() % 11 == 0) text += '\n';
    }
    const float width = 40.0f + static_cast<float>(rng() % 200);
    TextParagraph p = laid(text, width);
    for (const SinglePara& sp : p.paras) {
      for (size_t l = 0; l < sp.lines.size(); ++l) {
        const ParaLine& line = sp.lines[l];
        for (float x = 0; x <= width; x += 0.75f) ASSERT_TRUE(sp.hits[l].hit_x(x)) << text << " x " << x;
        // A wrapped line's end offset is the next line's start: it belongs to the next line.
        const uint32_t last = line.cluster + line.str_len - (l + 1 < sp.lines.size() ? 1 : 0);
        for (uint32_t o = line.cluster; o <= last && line.str_len > 0; ++o) {
          if (o < p.text.size() && (static_cast<unsigned char>(p.text[o]) & 0xC0) == 0x80) continue;
          const auto [cx, cy] = p.caret_pos(o);
          const HitPos h = p.offset_at_point(cx, line.top);
          EXPECT_EQ(p.caret_pos(h.pos).first, cx) << text << "| width " << width << " offset " << o << " -> " << h.pos;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kgui::para_positions_test
