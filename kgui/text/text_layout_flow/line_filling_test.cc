#include "kgui/text/text_layout_flow/line_filling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kgui/text/text_layout_flow/level_runs.h"
#include "kgui/text/tools/unicode_tools.h"
#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui::line_filling_test {
namespace {

// A piece whose every character is a glyph cluster 10 px wide (or as `widths` gives, in character order),
// all in one group, except the byte ranges in `multi`, each a group drawn as one symbol.
struct TestPiece {
  TestPiece(std::string t, std::vector<float> widths = {}, std::vector<std::pair<uint32_t, uint32_t>> multi = {})
      : text(std::move(t)) {
    size_t i = 0;
    for (size_t pos = 0; pos < text.size(); ++i) {
      klib::next_scalar(text, pos);
      clusters.clusters.push_back({static_cast<uint32_t>(pos), i < widths.size() ? widths[i] : 10.0f});
    }
    auto start_group = [&](uint32_t first, bool m) { clusters.groups.push_back({first, first, 0, m}); };
    uint32_t start = 0;
    for (uint32_t c = 0; c < clusters.clusters.size(); ++c) {
      const bool in_multi =
          std::any_of(multi.begin(), multi.end(), [&](auto r) { return start >= r.first && start < r.second; });
      if (clusters.groups.empty() || clusters.groups.back().multi_c_symbol != in_multi) start_group(c, in_multi);
      PieceClusters::Group& g = clusters.groups.back();
      g.last = c + 1;
      g.width += clusters.clusters[c].width;
      width += clusters.clusters[c].width;
      start = clusters.clusters[c].end;
    }
  }
  FillPiece fill(uint32_t index = 0, uint32_t text_pos = 0, uint8_t level = 0) const {
    return FillPiece{index, text, text_pos, level, width, 0, &clusters};
  }
  std::string text;
  PieceClusters clusters;
  float width = 0;
};

const float kEm[] = {16, 16};

// The text of every closed line, in logical order.
std::vector<std::string> fill_lines(const std::string& text, const std::vector<MeasuredLine>& lines) {
  std::vector<std::string> out;
  for (const MeasuredLine& l : lines) out.push_back(text.substr(l.cluster, l.str_len));
  return out;
}

struct FillResult {
  std::vector<std::string> lines;
  std::vector<float> widths;
  bool placed_all = false;
  uint32_t byte_pos = 0;
};

FillResult fill(const TestPiece& piece, float max_width, bool word_break = false, uint32_t budget = 0xFFFFFFFF) {
  LineFiller filler(0, max_width);
  filler.word_break = word_break;
  filler.budget = budget;
  FillResult r;
  r.placed_all = filler.place_piece(piece.fill());
  r.byte_pos = filler.byte_pos;
  std::vector<MeasuredLine> lines;
  filler.close_pending(BidiFlatTy::NoFlat, {max_width, TextAlign::Start, 16, kEm}, lines);
  r.lines = fill_lines(piece.text, lines);
  for (const MeasuredLine& l : lines) r.widths.push_back(l.total_width);
  return r;
}

TEST(LineFilling, BreaksAtOpportunitiesAndCutsWhatDoesNotFit) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    TestPiece piece;
    float max_width;
    bool word_break;
    V lines;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"hello and its space fit", TestPiece("hello world"), 90, false, V{"hello ", "world"}},
      // Only the letters fit: the line ends before the space, and the next line starts with it.
      {"only hello fits", TestPiece("hello world"), 55, false, V{"hello", " ", "world"}},
      {"trailing spaces stay", TestPiece("ab   cd"), 50, false, V{"ab   ", "cd"}},
      {"a word cut between clusters", TestPiece("abcdefgh"), 35, false, V{"abc", "def", "gh"}},
      {"at least one cluster per line", TestPiece("ab"), 5, false, V{"a", "b"}},
      {"within the tolerance", TestPiece("abcdefghij", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10.15f}), 100, false,
       V{"abcdefghij"}},
      {"past the tolerance", TestPiece("abcdefghij", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10.25f}), 100, false,
       V{"abcdefghi", "j"}},
      // e + combining acute are two glyph clusters: word-break mode cuts before the e, not between them.
      {"grapheme cut", TestPiece("ae\u0301bc", {10, 10, 5, 10, 10}), 22, true, V{"a", "e\u0301", "bc"}},
      {"cluster cut without word-break", TestPiece("ae\u0301bc", {10, 10, 5, 10, 10}), 22, false,
       V{"ae", "\u0301b", "c"}},
      // A ZWJ family drawn as one symbol (bytes 1..19) wider than the line stays whole on a line of its own.
      {"one symbol never split", TestPiece("a\U0001F468\u200D\U0001F469\u200D\U0001F467b", {}, {{1, 19}}), 20, false,
       V{"a", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "b"}},
      {"a form feed is only a candidate", TestPiece("ab\fcd"), 100, false, V{"ab\fcd"}},
      {"zero width: one line", TestPiece("aaaa bbbb cccc"), 0, false, V{"aaaa bbbb cccc"}},
      {"negative width: one line", TestPiece("aaaa bbbb cccc"), -5, false, V{"aaaa bbbb cccc"}},
      {"unlimited width: one line", TestPiece("aaaa bbbb cccc"), inf, false, V{"aaaa bbbb cccc"}},
  };
  for (const Case& c : cases) {
    const FillResult r = fill(c.piece, c.max_width, c.word_break);
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_TRUE(r.placed_all) << c.name;
    EXPECT_EQ(r.byte_pos, c.piece.text.size()) << c.name;
  }
}

TEST(LineFilling, LineWidthsKeepTrailingSpaces) {
  const FillResult r = fill(TestPiece("ab   cd"), 50);
  EXPECT_EQ(r.widths, (std::vector<float>{50, 20}));
}

// Five lines' worth with a budget of two: two lines come out, the third line's part is dropped and the
// byte position ends after it.
TEST(LineFilling, BudgetStopsThePass) {
  const FillResult r = fill(TestPiece("aaaa bbbb cccc dddd eeee"), 50, false, 2);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"aaaa ", "bbbb "}));
  EXPECT_FALSE(r.placed_all);
  EXPECT_EQ(r.byte_pos, 15u);

  LineFiller spent(0, 50);
  spent.budget = 0;
  const TestPiece p("abc");
  EXPECT_FALSE(spent.place_piece(p.fill()));
}

// Latin then a right-to-left piece on one line: one run each, the right-to-left part after the Latin one
// in a left-to-right paragraph; the text ending at a line end makes no trailing empty line.
TEST(LineFilling, PiecesOfTwoLevelsShareALine) {
  const TestPiece latin("ab ");
  const TestPiece hebrew("\u05D0\u05D1");
  LineFiller filler(0, 100);
  ASSERT_TRUE(filler.place_piece(latin.fill(0, 0, 0)));
  ASSERT_TRUE(filler.place_piece(hebrew.fill(1, 3, 1)));
  EXPECT_EQ(filler.acc[0], 30);
  EXPECT_EQ(filler.acc[1], 20);
  std::vector<MeasuredLine> lines;
  filler.close_pending(BidiFlatTy::NoFlat, {100, TextAlign::Start, 16, kEm}, lines);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].parts.size(), 2u);
  EXPECT_EQ(lines[0].parts[0].piece_idx, 0u);
  EXPECT_EQ(lines[0].parts[1].piece_idx, 1u);
  EXPECT_EQ(lines[0].parts[1].left, 30);
  EXPECT_EQ(lines[0].str_len, 7u);

  LineFiller exact(0, 30);
  ASSERT_TRUE(exact.place_piece(latin.fill()));
  ASSERT_FALSE(exact.flush_line());  // the line ends where the text does
  lines.clear();
  exact.close_pending(BidiFlatTy::NoFlat, {30, TextAlign::Start, 16, kEm}, lines);
  EXPECT_EQ(lines.size(), 1u);
}

// Random mixed-script paragraphs cut into level runs, each character a glyph cluster of random width,
// grapheme clusters sometimes drawn as one symbol; random widths, budgets and modes. Whatever the input,
// the closed lines cover the laid-out bytes once, in order, and list their parts once in logical order.
TEST(LineFilling, RandomParagraphsKeepTheLineInvariants) {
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
                                         "(",
                                         ")",
                                         "-",
                                         "\u0661\u0662"};
  std::mt19937 rng(20261214);
  std::vector<uint8_t> levels;
  std::vector<uint32_t> run_len, graphemes;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int words = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < words; ++i) text += pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
    bidi_levels(text, ParaDir::Auto, levels);
    level_run_lengths(levels, run_len);
    const uint8_t para = paragraph_level(levels);

    // Pieces: the level runs, each character a cluster, grapheme clusters of several characters sometimes
    // one symbol.
    std::vector<TestPiece> pieces;
    std::vector<uint32_t> starts;
    for (uint32_t pos = 0; pos < text.size(); pos += run_len[pos]) {
      const std::string piece_text = text.substr(pos, run_len[pos]);
      std::vector<float> widths;
      for (size_t p = 0; p < piece_text.size(); klib::next_scalar(piece_text, p)) {
        widths.push_back(std::uniform_int_distribution<int>(0, 3)(rng) == 0
                             ? 0.0f
                             : std::uniform_real_distribution<float>(1, 25)(rng));
      }
      std::vector<std::pair<uint32_t, uint32_t>> multi;
      klib::grapheme_bounds(piece_text, graphemes);
      for (size_t g = 0; g + 1 < graphemes.size(); ++g) {
        size_t second = graphemes[g];
        klib::next_scalar(piece_text, second);
        if (second < graphemes[g + 1] && rng() % 2 == 0) multi.emplace_back(graphemes[g], graphemes[g + 1]);
      }
      pieces.emplace_back(piece_text, widths, multi);
      starts.push_back(pos);
    }
    const float widths[] = {-1, 0, 5, 30, 80, 200, std::numeric_limits<float>::infinity()};
    const float max_width = widths[rng() % std::size(widths)];
    LineFiller filler(para, max_width);
    filler.word_break = rng() % 3 == 0;
    const uint32_t budget = rng() % 2 == 0 ? 0xFFFFFFFF : static_cast<uint32_t>(rng() % 6);
    filler.budget = budget;
    bool all = true;
    for (size_t i = 0; i < pieces.size() && all; ++i) {
      all = filler.place_piece(pieces[i].fill(static_cast<uint32_t>(i), starts[i], levels[starts[i]]));
    }
    std::vector<float> ems(pieces.size(), 16);
    std::vector<MeasuredLine> lines;
    const BidiFlatTy ty = static_cast<BidiFlatTy>(rng() % 3);
    filler.close_pending(ty, {max_width, TextAlign::Start, 16, ems}, lines);

    SCOPED_TRACE(::testing::Message() << "round " << round << " width " << max_width << " budget " << budget);
    EXPECT_LE(lines.size(), budget);
    uint32_t end = 0;
    for (const MeasuredLine& line : lines) {
      EXPECT_EQ(line.cluster, end);
      ASSERT_EQ(line.part_ordered.size(), line.parts.size());
      std::vector<uint32_t> sorted = line.part_ordered;
      std::sort(sorted.begin(), sorted.end());
      for (uint32_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
      uint32_t at = line.cluster;
      for (size_t i = 0; i < line.part_ordered.size(); ++i) {
        const PiecePart& p = line.parts[line.part_ordered[i]];
        if (i > 0) {
          EXPECT_LT(line.parts[line.part_ordered[i - 1]].part_order, p.part_order);
        }
        EXPECT_EQ(p.cluster, at);
        EXPECT_GT(p.str_len, 0u);
        at += p.str_len;
      }
      EXPECT_EQ(at, line.cluster + line.str_len);
      for (size_t i = 1; i < line.parts.size(); ++i) {
        EXPECT_FLOAT_EQ(line.parts[i].left, line.parts[i - 1].left + line.parts[i - 1].width);
      }
      end = at;
    }
    if (all) {
      EXPECT_EQ(end, text.size());
      EXPECT_EQ(filler.byte_pos, text.size());
    } else {
      EXPECT_LE(end, filler.byte_pos);
    }
  }
}

}  // namespace
}  // namespace kgui::line_filling_test
