#include "kgui/text/text_paragraph/para_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/text_ellipsis/text_ellipsis.h"
#include "kgui/text/text_paragraph/text_paragraph.h"
#include "kgui/ui/ui_context/ui_context_data.h"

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
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false},                                         // touching edges
      {{0, 0, 10, 10}, {9, 9, 20, 20}, true},    {{5, 5, 5, 5}, {0, 0, 10, 10}, true},  // a point inside
      {{10, 10, 10, 10}, {0, 0, 10, 10}, false},                                        // a point on the far edge
      {{0, 0, 10, 10}, {0, 0, 10, 10}, true},    {{5, 5, 5, 5}, {5, 5, 5, 5}, false},   // two points never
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

TEST_F(RenderLinesTest, MarkedPiecesDrawInTheirColourAndTheRestInTheStyles) {
  const Color marked{200, 30, 30, 255}, plain{10, 10, 10, 255};
  TextParagraph p;
  TextParaStylerColorsMarkerRaw marker;
  marker.color = marked;
  marker.pieces = {{2, 4}};
  p.styler = marker;
  p.set_text("abcdef");
  p.relayout(500);
  TextStyle style;
  style.font_size = 16;
  style.color = plain;
  TextDrawTarget t = target({0, 0, 500, 100});
  render_lines(p, {0, 0, 500, 100}, style, t);
  ASSERT_EQ(runs.size(), 3u);
  std::sort(runs.begin(), runs.end(), [](const TextRunRecord& a, const TextRunRecord& b) { return a.left < b.left; });
  EXPECT_EQ(runs[0].color, plain);
  EXPECT_EQ(runs[1].color, marked);
  EXPECT_EQ(runs[2].color, plain);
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

// A wrapped paragraph of Latin, Hebrew and Arabic words cut off after three lines, drawn as the text widget
// draws it: the selection first, the lines above the last visible one, then that line truncated and the
// ellipsis symbol after it, every run going to the GPU through the context's text target.
TEST_F(RenderLinesTest, AWrappedMixedParagraphWithSelectionAndEllipsisIsDrawnInGlyphs) {
  constexpr uint32_t kW = 200, kH = 100;
  constexpr float kBox = 160;  // the text's box width; x = 0 .. 160 at scale 1
  const Color selection{150, 200, 255, 255};
  TextEllipsis t;
  t.overflow = true;
  t.para.selectable = true;
  t.para.set_text(
      "Knock \u05E9\u05DC\u05D5\u05DD rows of \u0645\u0631\u062D\u0628\u0627 tiles down "
      "\u05E2\u05D5\u05DC\u05DD again and again until every tile has fallen");
  t.para.relayout(kBox);
  t.measure_symbol();
  t.place(kBox, 72);  // three lines of 24
  ASSERT_TRUE(t.info.ellipsis);
  ASSERT_EQ(t.info.line_top, 48);
  ASSERT_TRUE(t.trunc.truncated);
  const SinglePara& sp = t.para.paras[0];
  ASSERT_GT(sp.lines.size(), 3u);

  // From the first word's end through the Arabic word, and on past the kept text (clamped to it).
  const auto select_from = static_cast<uint32_t>(t.para.text.find(" \u05E9"));
  std::vector<SelRect> sel;
  t.selection_rects(select_from, static_cast<uint32_t>(t.para.text.size()), sel);
  ASSERT_GE(sel.size(), 3u);

  TextStyle style;
  style.font_size = 16;
  testing::OffscreenWindow w(kW, kH);
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    for (const SelRect& r : sel) ctx.push_rect({r.left, r.top, r.right, r.top + 24}, selection);
    TextDrawTarget target = ctx.text_target();
    render_lines(t.para, {0, 0, kBox, t.info.line_top}, style, target);
    const Rect last{0, t.info.line_top, kBox, t.info.line_bottom};
    render_line(sp.f, t.trunc.line, last, style, target, 0);
    render_line(t.flow, t.flow.lines[0], {t.trunc.ellipsis_x, last.top, kBox, last.bottom}, style, target, 0);
  }));
  w.write_png(::testing::TempDir() + "para_render_test.png");
  EXPECT_TRUE(kgpu::testing::take_validation_messages().empty());

  auto ink = [](kgpu::testing::Rgba p) { return p[0] < 110 && p[1] < 110 && p[2] < 110; };
  auto selected = [&](kgpu::testing::Rgba p) {
    return p[0] == selection.r && p[1] == selection.g && p[2] == selection.b;
  };
  auto count = [&](float x0, float y0, float x1, float y1, auto pred) {
    int n = 0;
    for (auto y = static_cast<uint32_t>(std::max(y0, 0.0f)); y < std::min<float>(y1, kH); ++y) {
      for (auto x = static_cast<uint32_t>(std::max(x0, 0.0f)); x < std::min<float>(x1, kW); ++x)
        n += pred(w.pixel(x, y));
    }
    return n;
  };

  // Every glyph-bearing part of the three lines has ink inside its own box, the truncated line's kept parts
  // included; nothing is drawn right of the box, nor below the last visible line.
  auto parts_have_ink = [&](const MeasuredLine& line, const std::vector<Piece>& pieces, float top) {
    for (const PiecePart& part : line.parts) {
      if (!part.piece_idx || part.width < 6) continue;
      const Piece& piece = pieces[*part.piece_idx];
      EXPECT_GT(count(part.left, top, part.left + part.width, top + 24, ink), 4)
          << "part at " << part.left << " of line at " << top << ", piece level " << int{piece.bd_lv};
    }
  };
  for (size_t l = 0; l < 2; ++l) parts_have_ink(sp.f.lines[l], sp.f.pieces, sp.lines[l].top);
  parts_have_ink(t.trunc.line, sp.f.pieces, t.info.line_top);
  EXPECT_EQ(count(kBox, 0, kW, kH, ink), 0);
  EXPECT_EQ(count(0, t.info.line_bottom, kW, kH, ink), 0);

  // The ellipsis: three dots on the baseline right after the kept text, nothing between them and the box end.
  const float dots_left = t.trunc.ellipsis_x, dots_right = dots_left + t.width;
  EXPECT_GE(count(dots_left, 48, dots_right, 72, ink), 3);
  EXPECT_EQ(count(dots_left, 48, dots_right, 60, ink), 0);  // dots sit low, not letter-high
  EXPECT_EQ(count(dots_right + 1, 48, kBox, 72, ink), 0);

  // The selection's highlight shows in its rectangles around the glyphs, and nowhere else.
  int inside = 0;
  for (const SelRect& r : sel) inside += count(r.left, r.top, r.right, r.top + 24, selected);
  EXPECT_GT(inside, 0);
  int outside = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const bool in_rect = std::any_of(sel.begin(), sel.end(), [&](const SelRect& r) {
        return x >= r.left && x < r.right && y >= r.top && y < r.top + 24;
      });
      if (!in_rect) outside += selected(w.pixel(x, y));
    }
  }
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace kgui
