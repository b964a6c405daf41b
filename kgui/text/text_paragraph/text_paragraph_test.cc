#include "kgui/text/text_paragraph/text_paragraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {
namespace {

class ParagraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }

  static std::vector<uint32_t> line_ids(const TextParagraph& p) {
    std::vector<uint32_t> ids;
    for (const SinglePara& para : p.paras) {
      for (const MeasuredLine& l : para.f.lines) ids.push_back(l.id.value());
    }
    return ids;
  }
};

TEST_F(ParagraphTest, SplitsMeasuresAndStacksParagraphs) {
  struct Case {
    std::string text;
    bool rp_uncommon;
    std::vector<uint32_t> clusters;
    std::vector<std::string> texts;
    float height;  // px_em 16: lines of 24, gaps of 4
  };
  const Case cases[] = {
      {"", false, {0}, {""}, 24},
      {"a\nb", false, {0, 2}, {"a", "b"}, 52},
      {"a\n", false, {0, 2}, {"a", ""}, 52},
      {"a\r\nb", false, {0, 3}, {"a\r", "b"}, 52},
      {"a\r\nb", true, {0, 2}, {"a", "b"}, 52},
  };
  for (const Case& c : cases) {
    TextParagraph p;
    p.rp_uncommon_chars = c.rp_uncommon;
    p.set_text(c.text);
    p.relayout(500);
    std::vector<uint32_t> clusters;
    std::vector<std::string> texts;
    for (const SinglePara& para : p.paras) {
      clusters.push_back(para.cluster);
      texts.push_back(para.f.text);
      EXPECT_EQ(para.lines.size(), 1u);
    }
    EXPECT_EQ(clusters, c.clusters) << c.text;
    EXPECT_EQ(texts, c.texts) << c.text;
    EXPECT_EQ(p.height, c.height) << c.text;
  }
}

TEST_F(ParagraphTest, LineLimits) {
  {  // Two of four paragraphs: the prefix holds three, the third gets no lines, no second cycle.
    TextParagraph p;
    p.max_line = 2;
    p.set_text("a\nb\nc\nd");
    p.relayout(500);
    EXPECT_EQ(p.measured_to, 5u);
    ASSERT_EQ(p.paras.size(), 3u);
    EXPECT_EQ(p.paras[0].lines.size(), 1u);
    EXPECT_EQ(p.paras[1].lines.size(), 1u);
    EXPECT_TRUE(p.paras[2].lines.empty());
    EXPECT_TRUE(p.layout_max_line_enough);
    EXPECT_FALSE(p.measured_not_enough);
  }
  {  // One line of a 300-byte paragraph: 128 bytes that fill more than a line end the relayout...
    TextParagraph p;
    p.max_line = 1;
    std::string words;
    while (words.size() < 300) words += "ab ";
    p.set_text(words);
    p.relayout(200);
    EXPECT_EQ(p.measured_to, 128u);
    EXPECT_EQ(p.paras[0].lines.size(), 1u);
    EXPECT_TRUE(p.layout_max_line_enough);
  }
  {  // ...and 128 that fit on a short line take a second cycle over all 300.
    TextParagraph p;
    p.max_line = 1;
    p.set_text(std::string(300, 'i'));
    p.relayout(100000);
    EXPECT_EQ(p.measured_to, 300u);
    EXPECT_FALSE(p.measured_not_enough);
    EXPECT_EQ(p.layouted_to, 300u);
  }
  {  // No lines at all.
    TextParagraph p;
    p.max_line = 0;
    p.set_text("abc\ndef");
    p.relayout(500);
    EXPECT_EQ(p.height, 0);
    EXPECT_TRUE(p.layout_max_line_enough);
    for (const SinglePara& para : p.paras) EXPECT_TRUE(para.lines.empty());
  }
}

TEST_F(ParagraphTest, WidthZeroLaysNothingOut) {
  TextParagraph p;
  p.set_text("abc\ndef\nghi");
  p.relayout(0);
  EXPECT_EQ(p.height, 3 * 24 + 2 * 4);
  for (const SinglePara& para : p.paras) EXPECT_TRUE(para.lines.empty());
}

TEST_F(ParagraphTest, RelayoutShortcuts) {
  TextParagraph p;
  p.set_text("hello world\nsecond");
  p.relayout(500);
  const std::vector<uint32_t> ids = line_ids(p);
  p.relayout(500);  // the same width: nothing happens
  EXPECT_EQ(line_ids(p), ids);
  // Wider than the natural width, left-aligned: the lines stay, so do their ids.
  p.relayout(600);
  EXPECT_EQ(line_ids(p), ids);
  EXPECT_EQ(p.width, 600);
  // Centred, a wider width moves every line and renews its id.
  TextParaStyle centred;
  centred.align = TextAlign::Center;
  p.set_style(centred);  // laid out before: measured and laid out again at once
  ASSERT_TRUE(p.layouted);
  const std::vector<uint32_t> centred_ids = line_ids(p);
  const float left = p.paras[0].f.lines[0].parts[0].left;
  p.relayout(700);
  EXPECT_EQ(p.paras[0].f.lines[0].parts[0].left, left + 50);
  for (size_t i = 0; i < centred_ids.size(); ++i) EXPECT_NE(line_ids(p)[i], centred_ids[i]);
}

// Setting the same text again re-measures and lays out anew, but every unchanged paragraph keeps its shaped
// pieces, also when a later paragraph changed.
TEST_F(ParagraphTest, RemeasuringKeepsUnchangedParagraphsShaped) {
  TextParagraph p;
  p.set_text("first line\nsecond line");
  p.relayout(300);
  auto storage = [&](size_t para) { return p.paras[para].f.pieces.at(0).shaped.groups.data(); };
  const void* first = storage(0);
  const void* second = storage(1);
  p.set_text("first line\nsecond line");
  EXPECT_TRUE(p.layouted);  // laid out again at once, at the old width
  EXPECT_EQ(storage(0), first);
  EXPECT_EQ(storage(1), second);
  p.set_text("first line\nsecond line!");
  EXPECT_EQ(storage(0), first);
  EXPECT_EQ(p.paras[1].f.text, "second line!");
}

TEST_F(ParagraphTest, MarkedRangesAreHeavier) {
  TextParagraph p;
  TextParaStylerColorsMarkerRaw marker;
  marker.bolder = true;
  marker.pieces = {{0, 3}, {2, 5}};
  p.styler = marker;
  p.set_text("abcdef");
  p.relayout(500);
  const std::vector<Piece>& pieces = p.paras[0].f.pieces;
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].str_len, 3u);
  EXPECT_EQ(pieces[0].font.weight, FontWeight::Medium);
  EXPECT_EQ(pieces[1].str_len, 3u);
  EXPECT_EQ(pieces[1].font.weight, FontWeight::Normal);
}

// Random mixed-script texts at random widths and line limits, under the sanitizers in their build: every
// line's parts cover its bytes once in logical order, part_ordered is a permutation, paragraphs tile the
// text between separators, and each paragraph's lines match its flow's lines.
TEST_F(ParagraphTest, RandomTextsKeepTheInvariants) {
  const std::vector<std::string> pool = {"hello ",
                                         "world",
                                         " ",
                                         "can't",
                                         "3.14",
                                         "\u05E9\u05DC\u05D5\u05DD ",
                                         "\u0645\u0631\u062D\u0628\u0627 ",
                                         "\u65E5\u672C\u8A9E",
                                         "\U0001F600",
                                         "\U0001F468\u200D\U0001F469\u200D\U0001F467",
                                         "e\u0301",
                                         "\t",
                                         "\f",
                                         "\r",
                                         "\u200B",
                                         "\u00A0",
                                         "\U0001F1EB\U0001F1F7",
                                         "\n",
                                         "\u2029",
                                         "(",
                                         "-",
                                         "\u0661\u0662",
                                         "\u0001"};
  std::mt19937 rng(1214);
  for (int round = 0; round < 150; ++round) {
    std::string text;
    const int words = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int i = 0; i < words; ++i) text += pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
    TextParagraph p;
    p.max_line = rng() % 2 == 0 ? 0xFFFFFFFF : static_cast<uint32_t>(rng() % 5);
    p.word_break = rng() % 3 == 0 ? WordBreak::All : WordBreak::Normal;
    p.bd_flat_ty = static_cast<BidiFlatTy>(rng() % 3);
    p.set_text(text);
    const float widths[] = {0, 3, 40, 120, 400};
    p.relayout(widths[rng() % std::size(widths)]);
    p.relayout(widths[rng() % std::size(widths)]);
    SCOPED_TRACE(::testing::Message() << "round " << round << " width " << p.width << " max_line " << p.max_line);

    ASSERT_FALSE(p.paras.empty());
    for (size_t i = 0; i < p.paras.size(); ++i) {
      const SinglePara& para = p.paras[i];
      ASSERT_LE(para.cluster + para.f.text.size(), text.size());
      EXPECT_EQ(std::string_view(text).substr(para.cluster, para.f.text.size()), para.f.text);
      if (i + 1 < p.paras.size()) {
        EXPECT_GT(p.paras[i + 1].cluster, para.cluster + para.f.text.size());
      }
      if (para.lines.empty()) continue;
      ASSERT_EQ(para.lines.size(), para.f.lines.size());
      for (size_t k = 0; k < para.lines.size(); ++k) {
        const MeasuredLine& line = para.f.lines[k];
        EXPECT_EQ(para.lines[k].cluster, para.cluster + line.cluster);
        EXPECT_EQ(para.lines[k].str_len, line.str_len);
        std::vector<uint32_t> sorted = line.part_ordered;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), line.parts.size());
        for (uint32_t j = 0; j < sorted.size(); ++j) ASSERT_EQ(sorted[j], j);
        uint32_t at = line.cluster;
        for (uint32_t j : line.part_ordered) {
          EXPECT_EQ(line.parts[j].cluster, at);
          at += line.parts[j].str_len;
        }
        EXPECT_EQ(at, line.cluster + line.str_len);
      }
    }
  }
}

}  // namespace
}  // namespace kgui
