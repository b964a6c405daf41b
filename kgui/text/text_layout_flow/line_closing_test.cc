#include "kgui/text/text_layout_flow/line_closing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kgui/text/text_layout_flow/level_runs.h"
#include "kgui/text/tools/unicode_tools.h"

namespace kgui::line_closing_test {
namespace {

// One part per run, 10 px wide, of piece 0, in logical order with the given levels.
std::vector<FlowRun> runs_of_levels(std::initializer_list<uint8_t> levels) {
  std::vector<FlowRun> runs;
  uint32_t order = 0;
  for (uint8_t lv : levels) {
    PiecePart p;
    p.piece_idx = 0;
    p.bd_lv = lv;
    p.part_order = order;
    p.cluster = order;
    p.str_len = 1;
    p.width = 10;
    ++order;
    runs.push_back(FlowRun{{p}, 10, lv});
  }
  return runs;
}

const float kEm[] = {16};

MeasuredLine close(std::vector<FlowRun> runs, BidiFlatTy ty, uint8_t para_level, TextAlign align = TextAlign::Start,
                   float max_width = 100) {
  RunStack stack(para_level);
  const bool flat = flattens(ty, runs);
  nest_runs(stack, runs, para_level, flat);
  std::optional<MeasuredLine> line = close_line(stack, flat, para_level, {max_width, align, 12, kEm}, /*cluster=*/0);
  EXPECT_TRUE(line.has_value());
  return line ? std::move(*line) : MeasuredLine{};
}

std::vector<uint32_t> visual_order(const MeasuredLine& line) {
  std::vector<uint32_t> order;
  for (const PiecePart& p : line.parts) order.push_back(p.part_order);
  return order;
}

TEST(LineClosing, ReordersNestedLevelsByMode) {
  struct Case {
    BidiFlatTy ty;
    std::initializer_list<uint8_t> levels;
    std::vector<uint32_t> visual;
    std::vector<uint8_t> part_levels;  // in visual order
  };
  const Case cases[] = {
      {BidiFlatTy::NoFlat, {0, 1, 2, 1, 0}, {0, 3, 2, 1, 4}, {0, 1, 2, 1, 0}},
      {BidiFlatTy::FlatNecessary, {0, 1, 2, 1, 0}, {0, 3, 2, 1, 4}, {0, 1, 2, 1, 0}},
      {BidiFlatTy::FlatAll, {0, 1, 2, 1, 0}, {0, 1, 2, 3, 4}, {0, 1, 0, 1, 0}},
      // First run at 0, last at 2: more than one level apart, so flattened.
      {BidiFlatTy::FlatNecessary, {0, 1, 2}, {0, 1, 2}, {0, 1, 0}},
      {BidiFlatTy::NoFlat, {0, 1, 2}, {0, 2, 1}, {0, 2, 1}},
      // A right-to-left paragraph: the whole line reads right to left, embedded Latin left to right.
      {BidiFlatTy::NoFlat, {1, 2, 2, 1}, {3, 1, 2, 0}, {1, 2, 2, 1}},
  };
  for (const Case& c : cases) {
    const uint8_t para = *c.levels.begin();
    const MeasuredLine line = close(runs_of_levels(c.levels), c.ty, para);
    SCOPED_TRACE(static_cast<int>(c.ty));
    EXPECT_EQ(visual_order(line), c.visual);
    std::vector<uint8_t> levels;
    for (const PiecePart& p : line.parts) levels.push_back(p.bd_lv);
    EXPECT_EQ(levels, c.part_levels);
    // part_ordered lists every part once, in logical order.
    ASSERT_EQ(line.part_ordered.size(), line.parts.size());
    for (uint32_t i = 0; i < line.part_ordered.size(); ++i) EXPECT_EQ(line.parts[line.part_ordered[i]].part_order, i);
    // Left edges follow the visual order from the aligned start.
    for (size_t i = 1; i < line.parts.size(); ++i) EXPECT_EQ(line.parts[i].left, line.parts[i - 1].left + 10);
  }
}

TEST(LineClosing, MeasuresTheLine) {
  std::vector<FlowRun> runs = runs_of_levels({0, 1});
  runs[1].parts[0].width = 30;  // wider than its em: min_width takes the em
  runs[1].width = 30;
  PiecePart outside;  // a part of no piece: its em is its shaped offset
  outside.piece_idx = std::nullopt;
  outside.part_order = 2;
  outside.shaped_offset = 20;
  outside.width = 4;
  outside.pad_top = 3;
  outside.not_em_space = true;
  runs[1].parts.push_back(outside);
  runs[1].width += 4;
  const MeasuredLine line = close(std::move(runs), BidiFlatTy::NoFlat, 0, TextAlign::Start, 100);
  EXPECT_EQ(line.total_width, 44);
  EXPECT_EQ(line.max_em, 16);  // the not-em part's 20 does not count
  EXPECT_EQ(line.max_height, 20);
  EXPECT_EQ(line.min_width, 16);
  EXPECT_EQ(line.pad_top, 3);
  EXPECT_EQ(line.str_len, 2);
  EXPECT_TRUE(line.has_em_part);
  EXPECT_EQ(line.bd_lv, 0);
  EXPECT_EQ(line.bd_lv_max, 1);
}

TEST(LineClosing, AlignmentFollowsTheParagraphLevel) {
  struct Case {
    TextAlign align;
    uint8_t para;
    float first_left;  // 100 wide, 20 used
  };
  const Case cases[] = {
      {TextAlign::Start, 0, 0},   {TextAlign::Start, 1, 80}, {TextAlign::End, 0, 80},   {TextAlign::End, 1, 0},
      {TextAlign::Center, 1, 40}, {TextAlign::Left, 1, 0},   {TextAlign::Right, 0, 80},
  };
  for (const Case& c : cases) {
    const MeasuredLine line = close(runs_of_levels({c.para, c.para}), BidiFlatTy::NoFlat, c.para, c.align);
    EXPECT_EQ(line.parts[0].left, c.first_left) << static_cast<int>(c.align) << " level " << int{c.para};
  }
}

// A left-to-right line of a right-to-left paragraph: realigning at the same width keeps it where closing put
// it (flush right), and keeps its id; a new width moves it and renews the id.
TEST(LineClosing, RealigningKeepsTheParagraphDirection) {
  std::vector<MeasuredLine> lines;
  lines.push_back(close(runs_of_levels({2}), BidiFlatTy::NoFlat, 1, TextAlign::Start, 100));
  ASSERT_EQ(lines[0].bd_lv, 2);
  EXPECT_EQ(lines[0].parts[0].left, 90);
  const uint32_t id = lines[0].id.value();
  align_lines(lines, TextAlign::Start, 100, 1);
  EXPECT_EQ(lines[0].parts[0].left, 90);
  EXPECT_EQ(lines[0].id.value(), id);
  align_lines(lines, TextAlign::Start, 150, 1);
  EXPECT_EQ(lines[0].parts[0].left, 140);
  EXPECT_NE(lines[0].id.value(), id);
}

TEST(LineClosing, AnEmptyStackMakesNoLine) {
  RunStack stack(0);
  std::vector<FlowRun> none = stack.take_runs();
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(close_line(stack, false, 0, {100, TextAlign::Start, 12, kEm}, 0).has_value());
}

TEST(LevelRuns, ParagraphLevelAndRunLengths) {
  struct Case {
    std::string text;
    uint8_t para;
    std::vector<uint32_t> run_len;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"abc", 0, {3, 2, 1}},
      {"\u05D0\u05D1", 1, {4, 3, 2, 1}},  // right to left only: one run
      {"ab \u05D0", 0, {3, 2, 1, 2, 1}},  // Latin then Hebrew: two runs
  };
  std::vector<uint8_t> levels;
  std::vector<uint32_t> run_len;
  for (const Case& c : cases) {
    bidi_levels(c.text, ParaDir::Auto, levels);
    level_run_lengths(levels, run_len);
    EXPECT_EQ(paragraph_level(levels), c.para) << c.text;
    EXPECT_EQ(run_len, c.run_len) << c.text;
  }
  // Right to left, then U+000D and Latin: the second bidi paragraph runs left to right, below the first
  // byte's level; so does Latin after an embedding that opens the text.
  for (std::string_view text : {"\u05D0\r abc", "\u202Babc\u202C def"}) {
    bidi_levels(text, ParaDir::Auto, levels);
    EXPECT_EQ(paragraph_level(levels), 0) << text;
  }
}

}  // namespace
}  // namespace kgui::line_closing_test
