#include "kgui/text/text_paragraph/para_render.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {
namespace {

class RenderLinesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }

  TextDrawTarget target(Rect clip, float scale = 1) {
    return {scale, clip, [this](const TextRunRecord& r) { runs.push_back(r); }};
  }
  std::vector<TextRunRecord> runs;
};

TEST_F(RenderLinesTest, RectsOverlapIsHalfOpen) {
  struct Case {
    Rect a, b;
    bool overlap;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false},  // touching edges
      {{0, 0, 10, 10}, {9, 9, 20, 20}, true},
      {{5, 5, 5, 5}, {0, 0, 10, 10}, true},      // a point inside
      {{10, 10, 10, 10}, {0, 0, 10, 10}, false}, // a point on the far edge
      {{0, 0, 10, 10}, {0, 0, 10, 10}, true},
      {{5, 5, 5, 5}, {5, 5, 5, 5}, false},       // two points never
      {{0, 0, 10, 10}, {0, 10, 10, 20}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rects_overlap(c.a, c.b), c.overlap);
    EXPECT_EQ(rects_overlap(c.b, c.a), c.overlap);
  }
}

TEST_F(RenderLinesTest, OnlyLinesInsideTheClipRecord) {
  TextParagraph p;
  std::string text;
  for (int i = 0; i < 10; ++i) text += i == 0 ? "ab" : " ab";
  p.set_text(text);
  p.relayout(30);
  ASSERT_EQ(p.paras[0].lines.size(), 10u);
  TextStyle style;
  style.font_size = 16;
  // Scrolled up by three lines; the clip shows two.
  TextDrawTarget t = target({0, 0, 100, 48});
  render_lines(p, {0, -72, 100, 400}, style, t);
  std::set<float> ys;
  for (const TextRunRecord& r : runs) ys.insert(r.y);
  ASSERT_EQ(ys.size(), 3u);  // the line ending at the clip's top, and two inside it
  EXPECT_FLOAT_EQ(*ys.rbegin() - *ys.begin(), 48);
  for (const TextRunRecord& r : runs) {
    EXPECT_GT(r.width, 0);
    EXPECT_EQ(r.left, 0);
  }

  runs.clear();
  TextParagraph zero;
  zero.set_text("ab");
  zero.relayout(0);
  TextDrawTarget z = target({0, 0, 100, 100});
  render_lines(zero, {0, 0, 100, 100}, style, z);
  EXPECT_TRUE(runs.empty());
}

TEST_F(RenderLinesTest, PartsThatNeverDraw) {
  TextParagraph p;
  p.set_text("abc");
  p.relayout(200);
  const TextLayoutFlow& f = p.paras[0].f;
  TextStyle style;
  style.font_size = 16;
  TextDrawTarget t = target({0, 0, 200, 100});
  const PiecePart part = f.lines[0].parts[0];
  push_run(f, part, {0, 0, 200, 24}, style, t, 0, 1e6f, 0);  // a top cut past the glyph box
  EXPECT_TRUE(runs.empty());
  PiecePart no_piece = part;
  no_piece.piece_idx.reset();
  push_run(f, no_piece, {0, 0, 200, 24}, style, t, 0, 0, 0);
  EXPECT_TRUE(runs.empty());
  push_run(f, part, {0, 0, 200, 24}, style, t, 0, 0, 0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run_offset, 0);
  EXPECT_FLOAT_EQ(runs[0].width, part.width);
  EXPECT_FLOAT_EQ(runs[0].y, baseline_offset(style));
  // Outside the clip: nothing.
  runs.clear();
  TextDrawTarget away = target({0, 50, 200, 100});
  render_line(f, f.lines[0], {0, 0, 200, 24}, style, away, 0);
  EXPECT_TRUE(runs.empty());
}

TEST_F(RenderLinesTest, APartLeftOfTheBoxLosesItsHiddenWidth) {
  TextParagraph p;
  TextParaStyle right;
  right.align = TextAlign::Right;
  p.set_style(right);
  p.set_text("mw");
  p.relayout(5);  // every letter is wider than the box: each line overflows to the left
  const MeasuredLine& line = p.paras[0].f.lines[0];
  ASSERT_LT(line.parts[0].left, 0);
  TextStyle style;
  style.font_size = 16;
  TextDrawTarget t = target({0, 0, 5, 24});
  render_line(p.paras[0].f, line, {0, 0, 5, 24}, style, t, 0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].left, 0);
  EXPECT_FLOAT_EQ(runs[0].run_offset, -line.parts[0].left);
  EXPECT_FLOAT_EQ(runs[0].width, 5);
}

}  // namespace
}  // namespace kgui
