#include "kgui/text/text_ellipsis/text_ellipsis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui::text_ellipsis_test {
namespace {

constexpr const char* kShalom = "\u05E9\u05DC\u05D5\u05DD";

class EllipsisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }

  static void lay(TextEllipsis& t, const std::string& text, float width, uint32_t max_line = 0xFFFFFFFF) {
    t.overflow = true;
    t.para.selectable = true;
    t.para.max_line = max_line;
    t.para.set_text(text);
    t.para.relayout(width);
  }

  // The widths of the first line's glyph clusters in logical order.
  static std::vector<float> cluster_widths(const TextLayoutFlow& f) {
    std::vector<PartCluster> all, cs;
    for (const PiecePart& part : f.lines[0].parts) {
      part_clusters(f.pieces[*part.piece_idx], part, cs);
      all.insert(all.end(), cs.begin(), cs.end());
    }
    std::sort(all.begin(), all.end(), [](const PartCluster& a, const PartCluster& b) { return a.pos < b.pos; });
    std::vector<float> out;
    for (const PartCluster& c : all) out.push_back(c.width);
    return out;
  }
};

TEST_F(EllipsisTest, TruncatedLines) {
  TextEllipsis t;
  lay(t, "abcdef", 500);
  const TextLayoutFlow& f = t.para.paras[0].f;
  const std::vector<float> w = cluster_widths(f);
  ASSERT_EQ(w.size(), 6u);
  const float e = 10;
  TruncatedEllipsisLine trunc;

  // Room for three letters and the symbol: the first three are kept.
  const float three = w[0] + w[1] + w[2];
  truncate_line(f, 0, TextAlign::Start, trunc, three + e + 0.1f, e);
  ASSERT_TRUE(trunc.truncated);
  EXPECT_EQ(trunc.kept_end, 3u);
  EXPECT_EQ(trunc.line.str_len, 3u);
  EXPECT_FLOAT_EQ(trunc.width, three);
  EXPECT_FLOAT_EQ(trunc.ellipsis_x, three);

  // A line that fits with the symbol keeps everything; the symbol follows it.
  truncate_line(f, 0, TextAlign::Center, trunc, 500, e);
  EXPECT_EQ(trunc.kept_end, 6u);
  EXPECT_FLOAT_EQ(trunc.left, (500 - trunc.width) * 0.5f);
  EXPECT_FLOAT_EQ(trunc.ellipsis_x, trunc.left + trunc.width);

  // Not even the first letter fits: nothing is kept.
  truncate_line(f, 0, TextAlign::Start, trunc, e, e);
  EXPECT_TRUE(trunc.truncated);
  EXPECT_EQ(trunc.width, 0);
  EXPECT_TRUE(trunc.line.parts.empty());
  EXPECT_EQ(trunc.kept_map, std::vector<uint32_t>{0xFFFFFFFF});
  EXPECT_EQ(trunc.kept_end, 0u);

  // A line index past the lines only clears `truncated`.
  truncate_line(f, 3, TextAlign::Start, trunc, 100, e);
  EXPECT_FALSE(trunc.truncated);
}

TEST_F(EllipsisTest, TruncatedRightToLeftAndCombiningLines) {
  TextEllipsis t;
  lay(t, kShalom, 500);
  const TextLayoutFlow& f = t.para.paras[0].f;
  const std::vector<float> w = cluster_widths(f);
  TruncatedEllipsisLine trunc;
  const float e = 10, avail = w[0] + w[1] + e + 0.1f;
  truncate_line(f, 0, TextAlign::Start, trunc, avail, e);
  EXPECT_EQ(trunc.kept_end, 4u);                     // two letters of two bytes
  EXPECT_FLOAT_EQ(trunc.left, avail - trunc.width);  // packed against the right edge
  EXPECT_FLOAT_EQ(trunc.ellipsis_x, trunc.left - e);
  truncate_line(f, 0, TextAlign::Start, trunc, e, e);
  EXPECT_EQ(trunc.ellipsis_x, 0);  // nothing kept on a right-to-left line

  // e + U+0301 is one grapheme: kept or dropped whole.
  TextEllipsis c;
  lay(c, "ae\u0301e\u0301", 500);
  const TextLayoutFlow& cf = c.para.paras[0].f;
  const std::vector<float> cw = cluster_widths(cf);
  truncate_line(cf, 0, TextAlign::Start, trunc, cw[0] + cw[1] + e + 0.1f, e);
  EXPECT_EQ(trunc.kept_end, 4u);
  truncate_line(cf, 0, TextAlign::Start, trunc, cw[0] + cw[1] * 0.5f + e, e);
  EXPECT_EQ(trunc.kept_end, 1u);
}

TEST_F(EllipsisTest, WhereTheEllipsisGoes) {
  struct Case {
    std::string text;
    float width_extra;  // the available width is the first line's extent plus this
    float height;       // visible height
    uint32_t max_line;
    bool ellipsis;
    size_t para, line;
  };
  const Case cases[] = {
      {"abcdef", -5, 100, 0xFFFFFFFF, true, 0, 0},                    // one line wider than the width
      {"abcdef", -0.5f, 100, 0xFFFFFFFF, false, 0, 0},                // wider by exactly 0.5: no ellipsis
      {"ab\ncd\nef", 10, 24 * 2 + 4 + 0.5f, 0xFFFFFFFF, true, 1, 0},  // a later paragraph is more text
      {"ab\n", 10, 100, 1, true, 0, 0},                               // an empty later paragraph counts
      {"ab", 10, 1, 0xFFFFFFFF, false, 0, 0},                         // H too small: line (0, 0) decides
      {"ab\ncd", 10, 1, 0xFFFFFFFF, true, 0, 0},
  };
  for (const Case& c : cases) {
    TextEllipsis t;
    lay(t, c.text, 500, c.max_line);
    const PiecePart& last = t.para.paras[0].f.lines[0].parts.back();
    const float extent = last.left + last.width - t.para.paras[0].f.lines[0].parts.front().left;
    // Lay out again at the width under test so the paragraph does not wrap (Start-aligned lines keep x).
    t.place(extent + c.width_extra, c.height);
    EXPECT_EQ(t.info.ellipsis, c.ellipsis) << c.text << " " << c.width_extra;
    EXPECT_EQ(t.info.para_idx, c.para) << c.text;
    EXPECT_EQ(t.info.line_idx, c.line) << c.text;
  }
  // The line limit cuts the text where only white space follows: no ellipsis.
  TextEllipsis ws;
  lay(ws, "abc def", 500);
  const std::vector<float> w = cluster_widths(ws.para.paras[0].f);
  ws.para.max_line = 1;
  ws.para.set_text("abc \t\t");
  ws.para.relayout(w[0] + w[1] + w[2] + w[3] + 1);
  ASSERT_EQ(ws.para.paras[0].lines.size(), 1u);
  ASSERT_LT(ws.para.paras[0].lines[0].str_len, 6u);  // the tabs did not fit
  ws.place(ws.para.width, 100);
  EXPECT_FALSE(ws.info.ellipsis);

  TextEllipsis off;
  lay(off, "abcdef", 500);
  off.overflow = false;
  off.place(5, 100);
  EXPECT_EQ(off.info, EllipsisResult{});
}

TEST_F(EllipsisTest, QueriesStopAtTheKeptText) {
  TextEllipsis t;
  lay(t, "abcdef\nghi", 500);
  const std::vector<float> w = cluster_widths(t.para.paras[0].f);
  t.measure_symbol();
  ASSERT_GT(t.width, 0);
  t.place(w[0] + w[1] + w[2] + t.width + 0.1f, 30);
  ASSERT_TRUE(t.info.ellipsis);
  EXPECT_EQ(t.info.kept_end, 3u);
  ASSERT_EQ(t.c_xs.size(), 4u);

  EXPECT_EQ(t.index_at_point(5, 200), 3u);  // below the ellipsis line
  const auto kept = t.caret_pos(3);
  EXPECT_EQ(kept.first, t.c_xs[3]);
  EXPECT_EQ(t.caret_pos(5), kept);
  EXPECT_EQ(t.caret_pos(static_cast<uint32_t>(t.para.text.size())), kept);
  EXPECT_EQ(t.index_at_point(1000, 5), 3u);

  std::vector<SelRect> rects;
  t.selection_rects(0, static_cast<uint32_t>(t.para.text.size()), rects);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].left, t.c_xs[0]);
  EXPECT_EQ(rects[0].right, t.c_xs[3]);

  const std::optional<TextRange> word = t.select_word_at(w[0] * 0.5f, 5);
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, TextRange(0, 3));

  // Without a per-character table (a label nobody selects), the kept end's caret stands at the line's left plus
  // its kept width: before the symbol, not after it.
  TextEllipsis plain;
  lay(plain, "abcdef\nghi", 500);
  plain.para.selectable = false;
  plain.place(w[0] + w[1] + w[2] + t.width + 0.1f, 30);
  ASSERT_TRUE(plain.info.ellipsis);
  ASSERT_TRUE(plain.c_xs.empty());
  EXPECT_FLOAT_EQ(plain.caret_pos(3).first, plain.trunc.left + plain.trunc.width);
  EXPECT_FLOAT_EQ(plain.caret_pos(3).first, w[0] + w[1] + w[2]);
}

}  // namespace
}  // namespace kgui::text_ellipsis_test
