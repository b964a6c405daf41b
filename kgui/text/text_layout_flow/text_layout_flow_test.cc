#include "kgui/text/text_layout_flow/text_layout_flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {
namespace {

class FlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }

  // One pass over `text` at `width`, as a paragraph runs it.
  static void lay_out(TextLayoutFlow& flow, float width, const FontProperties& font = {}, float size = 16,
                      TextAlign align = TextAlign::Start, uint32_t budget = 0xFFFFFFFF) {
    FlowBuilder b = flow.analyze_bidi(font, size, width);
    b.filler.budget = budget;
    b.align = align;
    if (b.done(flow)) {
      flow.finish_empty(b);
      return;
    }
    flow.layout_runs(b);
    flow.finish_lines(b);
    if (flow.lines.empty()) flow.finish_empty(b);
  }

  static std::vector<std::string> line_texts(const TextLayoutFlow& flow) {
    std::vector<std::string> out;
    for (const MeasuredLine& l : flow.lines) out.push_back(flow.text.substr(l.cluster, l.str_len));
    return out;
  }

  static float natural_width(std::string_view text) {
    TextLayoutFlow f;
    f.text = std::string(text);
    lay_out(f, std::numeric_limits<float>::infinity());
    return f.lines[0].total_width;
  }
};

TEST_F(FlowTest, LevelsPiecesAndTheEmptyLine) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string text;
    uint8_t bd_lv;
    bool bidi;
    size_t pieces;
  };
  const Case cases[] = {
      {"", 0, false, 1},
      {"\u05E9\u05DC\u05D5\u05DD", 1, false, 1},
      {"abc \u05E9\u05DC\u05D5\u05DD", 0, true, 2},
  };
  for (const Case& c : cases) {
    TextLayoutFlow flow;
    flow.text = c.text;
    lay_out(flow, 300);
    EXPECT_EQ(flow.bd_lv, c.bd_lv) << c.text;
    EXPECT_EQ(flow.bidi, c.bidi) << c.text;
    EXPECT_EQ(flow.pieces.size(), c.pieces) << c.text;
    ASSERT_EQ(flow.lines.size(), 1u) << c.text;
    EXPECT_EQ(flow.last_text, c.text);
  }
  // The empty line's single part stands at the alignment position, +infinity included.
  struct Align {
    TextAlign align;
    float width;
    float left;
  };
  for (const Align& a : {Align{TextAlign::Start, 100, 0}, Align{TextAlign::End, 100, 100},
                         Align{TextAlign::Center, 100, 50}, Align{TextAlign::Right, inf, inf}}) {
    TextLayoutFlow flow;
    lay_out(flow, a.width, {}, 16, a.align);
    ASSERT_EQ(flow.lines.size(), 1u);
    const MeasuredLine& line = flow.lines[0];
    ASSERT_EQ(line.parts.size(), 1u);
    EXPECT_EQ(line.parts[0].left, a.left);
    EXPECT_EQ(line.parts[0].width, 0);
    EXPECT_EQ(line.max_em, 16);
    EXPECT_EQ(line.str_len, 0u);
  }
  // A budget of 0 lays out nothing of the text and ends with the empty line.
  TextLayoutFlow flow;
  flow.text = "hello";
  lay_out(flow, 300, {}, 16, TextAlign::Start, 0);
  ASSERT_EQ(flow.lines.size(), 1u);
  EXPECT_EQ(flow.lines[0].str_len, 0u);
}

TEST_F(FlowTest, FillsLinesWithShapedText) {
  TextLayoutFlow flow;
  flow.text = "hello world";
  lay_out(flow, natural_width("hello wo"));
  EXPECT_EQ(line_texts(flow), (std::vector<std::string>{"hello ", "world"}));
  // Only the letters fit: the line ends before the space, which starts the next line.
  flow.text = "hello hello";
  lay_out(flow, natural_width("hello") + 0.5f);
  EXPECT_EQ(line_texts(flow), (std::vector<std::string>{"hello", " ", "hello"}));

  // Arabic fills in logical order: the first line holds the first word, drawn at the right edge.
  TextLayoutFlow arabic;
  arabic.text = "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643";
  const float first = natural_width("\u0645\u0631\u062D\u0628\u0627 ");
  lay_out(arabic, first + 1);
  ASSERT_EQ(arabic.lines.size(), 2u);
  EXPECT_EQ(arabic.lines[0].str_len, 11u);
  EXPECT_NEAR(arabic.lines[0].parts[0].left + arabic.lines[0].total_width, first + 1, 0.01);
}

// Reuse: another width, or the same text again, shapes nothing (each piece keeps its shaped run's storage);
// a size or a weight change reshapes every piece.
TEST_F(FlowTest, ReusesShapedPiecesUntilTheFontChanges) {
  TextLayoutFlow flow;
  flow.text = "abc \u05E9\u05DC\u05D5\u05DD def \U0001F600";
  auto storage = [&] {
    std::vector<const void*> s;
    for (const Piece& p : flow.pieces) s.push_back(p.shaped.groups.data());
    return s;
  };
  lay_out(flow, 300);
  const std::vector<const void*> first = storage();
  ASSERT_GE(first.size(), 3u);
  lay_out(flow, 40);
  EXPECT_GT(flow.lines.size(), 1u);
  EXPECT_EQ(storage(), first);
  lay_out(flow, 40);
  EXPECT_EQ(storage(), first);

  lay_out(flow, 40, {}, 17);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_NE(storage()[i], first[i]) << "size change, piece " << i;
  const std::vector<const void*> sized = storage();
  FontProperties bold;
  bold.weight = FontWeight::Bold;
  lay_out(flow, 40, bold, 17);
  for (size_t i = 0; i < sized.size(); ++i) EXPECT_NE(storage()[i], sized[i]) << "weight change, piece " << i;
}

TEST_F(FlowTest, PieceAtAndVisualRanges) {
  TextLayoutFlow flow;
  flow.text = "ae\u0301";
  lay_out(flow, 300);
  ASSERT_EQ(flow.pieces.size(), 1u);
  const Piece& latin = flow.pieces[0];
  EXPECT_EQ(piece_at(latin, 0), (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_TRUE(piece_at(latin, 1).has_value());
  EXPECT_FALSE(piece_at(latin, 2).has_value());  // between e and its mark: inside a cluster
  EXPECT_FALSE(piece_at(latin, 4).has_value());  // past the piece
  // Left to right: unchanged.
  EXPECT_EQ(visual_cluster_range(latin, {0, 0, 0, 1}), (std::array<uint32_t, 4>{0, 0, 0, 1}));

  TextLayoutFlow rtl;
  rtl.text = "\u05E9\u05DC\u05D5";  // three Hebrew letters, one glyph each
  lay_out(rtl, 300);
  const Piece& hebrew = rtl.pieces[0];
  ASSERT_TRUE(hebrew.shaped.rtl);
  ASSERT_EQ(hebrew.shaped.groups.size(), 1u);
  ASSERT_EQ(hebrew.shaped.groups[0].pos_list.size(), 3u);
  EXPECT_EQ(piece_at(hebrew, 2), (std::pair<uint32_t, uint32_t>{0, 1}));
  // The logical first letter is the stored last glyph: logical [(0,0), (0,1)) is stored [(0,2), (1,0)).
  EXPECT_EQ(visual_cluster_range(hebrew, {0, 0, 0, 1}), (std::array<uint32_t, 4>{0, 2, 1, 0}));
}

}  // namespace
}  // namespace kgui
