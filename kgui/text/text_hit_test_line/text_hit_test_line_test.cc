#include "kgui/text/text_hit_test_line/text_hit_test_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace kgui {
namespace {

constexpr uint8_t kL = HitTestSegFlags::INCLUDE_LEFT;
constexpr uint8_t kR = HitTestSegFlags::INCLUDE_RIGHT;

struct It {
  uint32_t id;
  float left, width;
  uint8_t lv;
};

TextHitTestLine make_line(const std::vector<It>& its, uint32_t start, uint32_t end, float width) {
  TextHitTestLine line;
  for (const It& i : its) line.items.push_back({i.id, UINT32_MAX, i.left, i.width, i.lv, TextItemFake::NotFake});
  line.build(start, end, width);
  return line;
}

const HitTestSeg& seg_of_item(const TextHitTestLine& line, uint32_t item_idx) {
  for (const HitTestSeg& s : line.line.segs) {
    if (!s.meta.is_ext && s.meta.item_idx == item_idx) return s;
  }
  ADD_FAILURE() << "no segment for item " << item_idx;
  return line.line.segs.front();
}

std::optional<CaretRedirect> redirect(const TextHitTestLine& line, uint32_t item_idx, bool leading) {
  auto it = line.caret_redirects.find(TextHitTestLine::caret_key(seg_of_item(line, item_idx).meta.id, leading));
  if (it == line.caret_redirects.end()) return std::nullopt;
  return it->second;
}

TEST(HitTestLineTest, EmptyLineSegmentsAndRedirects) {
  TextHitTestLine at0 = make_line({{0, 0, 0, 0}}, 0, 0, 0);
  ASSERT_EQ(at0.line.segs.size(), 1u);
  EXPECT_TRUE(at0.redirects.empty());
  EXPECT_TRUE(at0.caret_redirects.empty());
  EXPECT_EQ(at0.items.size(), 1u);  // no edge items

  TextHitTestLine at30 = make_line({{7, 30, 0, 0}}, 7, 7, 100);
  const auto& s = at30.line.segs;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].left, 0);
  EXPECT_EQ(s[0].width, 30);
  EXPECT_EQ(s[0].flg, kL);
  EXPECT_EQ(at30.redirects.at(s[0].meta.id), std::make_pair(0u, true));
  EXPECT_FALSE(s[1].meta.is_ext);
  EXPECT_EQ(s[1].left, 30);
  EXPECT_EQ(s[2].left, 30);
  EXPECT_EQ(s[2].width, 70);
  EXPECT_EQ(s[2].flg, kR);
  EXPECT_EQ(at30.redirects.at(s[2].meta.id), std::make_pair(0u, false));
  // Every point of the box answers the one offset.
  for (float x : {0.0f, 10.0f, 30.0f, 99.0f, 100.0f}) {
    std::optional<HitX> h = at30.hit_x(x);
    ASSERT_TRUE(h) << x;
    EXPECT_EQ(h->id, 7u) << x;
    EXPECT_EQ(h->x, 30) << x;
  }
}

TEST(HitTestLineTest, EdgeItemsAndOverflow) {
  // Fits exactly: no edge segments, both edge items.
  TextHitTestLine fit = make_line({{0, 0, 10, 0}, {1, 10, 10, 0}}, 0, 2, 20);
  EXPECT_EQ(fit.line.segs.size(), 4u);
  EXPECT_TRUE(fit.redirects.empty());
  ASSERT_EQ(fit.items.size(), 4u);
  EXPECT_EQ(fit.items[2].fake, TextItemFake::PieceStart);
  EXPECT_EQ(fit.items[2].left, 0);
  EXPECT_EQ(fit.items[2].id, 0u);
  EXPECT_EQ(fit.items[3].fake, TextItemFake::PieceEnd);
  EXPECT_EQ(fit.items[3].left, 20);
  EXPECT_EQ(fit.items[3].id, 2u);

  // Overflow both ways.
  TextHitTestLine over = make_line({{0, -5, 55, 0}, {1, 50, 55, 0}}, 0, 2, 100);
  std::vector<HitTestSeg> ext;
  for (const HitTestSeg& s : over.line.segs) {
    if (s.meta.is_ext) ext.push_back(s);
  }
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[0].left, -5);
  EXPECT_EQ(ext[0].width, 5);
  EXPECT_EQ(ext[0].flg, kR);
  EXPECT_EQ(ext[1].left, 100);
  EXPECT_EQ(ext[1].width, 5);
  EXPECT_EQ(ext[1].flg, kL);
  // Segments are sorted by left, ties by width.
  for (size_t k = 1; k < over.line.segs.size(); ++k) {
    const auto& a = over.line.segs[k - 1];
    const auto& b = over.line.segs[k];
    EXPECT_TRUE(a.left < b.left || (a.left == b.left && a.width <= b.width));
  }
}

TEST(HitTestLineTest, PureDirectionRedirects) {
  // Left to right: a [0,10) b [10,20) in a box of 40.
  TextHitTestLine ltr = make_line({{0, 0, 10, 0}, {1, 10, 10, 0}}, 0, 2, 40);
  // Items: a 0, b 1, left edge 2, right edge 3. Each trailing half goes to the next item at its left.
  const std::pair<uint32_t, float> next[] = {{1, 10}, {3, 20}};
  for (uint32_t k : {0u, 1u}) {
    EXPECT_EQ(seg_of_item(ltr, k).flg, kL) << k;
    const auto r = redirect(ltr, k, false);
    ASSERT_TRUE(r) << k;
    EXPECT_EQ(r->item_idx, next[k].first);
    EXPECT_EQ(r->x, next[k].second);
    EXPECT_TRUE(r->before);
  }

  // Right to left: x1 (offset 0) rightmost, x2 (offset 1) left of it.
  TextHitTestLine rtl = make_line({{1, 0, 10, 1}, {0, 10, 10, 1}}, 0, 2, 20);
  ASSERT_EQ(rtl.items.size(), 4u);
  EXPECT_EQ(rtl.items[2].fake, TextItemFake::PieceEnd);  // visual left
  EXPECT_EQ(rtl.items[2].id, 2u);
  EXPECT_EQ(rtl.items[3].fake, TextItemFake::PieceStart);
  EXPECT_EQ(rtl.items[3].id, 0u);
  EXPECT_EQ(seg_of_item(rtl, 0).flg, kR);
  EXPECT_EQ(seg_of_item(rtl, 1).flg, kR);
  const auto r = redirect(rtl, 1, false);  // x1's trailing (left) half: x2 at its right edge
  ASSERT_TRUE(r);
  EXPECT_EQ(r->item_idx, 0u);
  EXPECT_EQ(r->x, 10);
  EXPECT_TRUE(r->before);
}

TEST(HitTestLineTest, HitsOnALeftToRightLine) {
  TextHitTestLine line = make_line({{0, 0, 10, 0}, {1, 10, 10, 0}}, 0, 2, 40);
  struct Case {
    float x;
    bool hit;
    uint32_t id;
    bool side;
    float cx;
  };
  const Case cases[] = {
      {-1, false, 0, false, 0},  // left of a line that starts at 0
      {0, true, 0, true, 0},     // the left end owns offset 0
      {3, true, 0, true, 0},     // left half of a
      {5, true, 0, true, 0},     // the middle goes to the left edge
      {7, true, 1, false, 10},   // right half of a: the next item, side false
      {10, true, 1, true, 10},   // the boundary belongs to the later item
      {19, true, 2, false, 20},  // right half of the last item: the right edge item
      {30, true, 2, true, 20},   // empty space after the text: the right edge item itself
      {40, true, 2, true, 20},  {41, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    std::optional<HitX> h = line.hit_x(c.x);
    ASSERT_EQ(h.has_value(), c.hit) << c.x;
    if (!h) continue;
    EXPECT_EQ(h->id, c.id) << c.x;
    EXPECT_EQ(h->side, c.side) << c.x;
    EXPECT_EQ(h->x, c.cx) << c.x;
  }
  // Between 0 and the first item: the left edge segment, redirected to the left edge item.
  TextHitTestLine indented = make_line({{4, 10, 10, 0}}, 4, 5, 40);
  std::optional<HitX> h = indented.hit_x(5);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, 4u);
  EXPECT_EQ(h->x, 10);
}

TEST(HitTestLineTest, MixedRunRulesAndSettledEndCaret) {
  // a b, then a right-to-left run shown x3 x2 x1 (x1 logically first and rightmost).
  TextHitTestLine line =
      make_line({{0, 0, 10, 0}, {1, 10, 10, 0}, {4, 20, 10, 1}, {3, 30, 10, 1}, {2, 40, 10, 1}}, 0, 5, 50);
  // Item order after the sort: a 0, b 1, x3 2, x2 3, x1 4, left edge 5, right edge 6.
  const auto a_rule = redirect(line, 1, false);  // rule A: b's trailing half -> x1 at b's right edge
  ASSERT_TRUE(a_rule);
  EXPECT_EQ(a_rule->item_idx, 4u);
  EXPECT_EQ(a_rule->x, 20);
  EXPECT_TRUE(a_rule->before);
  EXPECT_EQ(seg_of_item(line, 1).flg & kR, kR);

  const auto b_rule = redirect(line, 2, false);  // rule B: x3's trailing half -> right edge at the line's end
  ASSERT_TRUE(b_rule);
  EXPECT_EQ(b_rule->item_idx, 6u);
  EXPECT_EQ(b_rule->x, 50);
  const auto c_rule = redirect(line, 4, true);  // rule C: x1's leading half -> x1 at b's right edge
  ASSERT_TRUE(c_rule);
  EXPECT_EQ(c_rule->item_idx, 4u);
  EXPECT_EQ(c_rule->x, 20);
  EXPECT_FALSE(c_rule->before);

  const std::optional<SettledCaret> settled = line.settle_end_run_caret();
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->differs);
  EXPECT_EQ(settled->offset, 2u);
  EXPECT_EQ(settled->x, 20);
  // The two values swapped places.
  EXPECT_EQ(redirect(line, 4, true)->item_idx, 6u);
  EXPECT_EQ(redirect(line, 2, false)->item_idx, 4u);
  EXPECT_EQ(redirect(line, 2, false)->x, 20);
  // Settling again finds nothing more to do.
  EXPECT_FALSE(line.settle_end_run_caret());

  // A click on b's right half lands before x1 at the run boundary.
  std::optional<HitX> h = line.hit_x(18);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, 2u);
  EXPECT_FALSE(h->side);
  EXPECT_EQ(h->x, 20);
}

TEST(HitTestLineTest, UnsettledLines) {
  // A line with no run against the base direction at its end, and an empty item list.
  TextHitTestLine ltr = make_line({{0, 0, 10, 0}, {1, 10, 10, 0}}, 0, 2, 20);
  EXPECT_FALSE(ltr.settle_end_run_caret());
  TextHitTestLine none;
  none.build(0, 0, 10);
  EXPECT_TRUE(none.line.segs.empty());
  EXPECT_FALSE(none.hit_x(0));
  EXPECT_FALSE(none.settle_end_run_caret());
}

TEST(HitTestLineTest, TiesSortZeroWidthFirstAndResetKeepsStorage) {
  TextHitTestLine line = make_line({{1, 10, 5, 0}, {0, 10, 0, 0}, {2, 15, 5, 0}}, 0, 3, 20);
  EXPECT_EQ(line.items[0].id, 0u);
  EXPECT_EQ(line.items[1].id, 1u);
  const auto* storage = line.items.data();
  const size_t cap = line.items.capacity();
  line.reset();
  EXPECT_TRUE(line.items.empty());
  EXPECT_TRUE(line.line.segs.empty());
  EXPECT_EQ(line.seg_id, 0u);
  EXPECT_EQ(line.items.data(), storage);
  EXPECT_EQ(line.items.capacity(), cap);
}

MeasuredLine ltr_line(float left, float width) {
  MeasuredLine ml;
  PiecePart part;
  part.piece_idx = 0;
  part.str_len = 3;
  part.left = left;
  part.width = width;
  ml.parts.push_back(part);
  return ml;
}

TEST(HitTestLineTest, LineMoves) {
  // Three 10-wide items at 0, 10, 20; the line wraps into a next one.
  TextHitTestLine line = make_line({{0, 0, 10, 0}, {1, 10, 10, 0}, {2, 20, 10, 0}}, 0, 3, 100);
  std::vector<MeasuredLine> wrapped;
  wrapped.push_back(ltr_line(0, 30));
  wrapped.push_back(ltr_line(0, 30));
  struct Case {
    size_t row;
    float x;
    uint32_t id;
    float cx;
  };
  const Case cases[] = {
      {0, 4, 0, 0},                    // nearer the left edge of the first item
      {0, 5, 0, 0},                    // equally near: the left candidate
      {0, 6, 1, 10},  {0, 80, 2, 20},  // beyond the last character of a wrapped line: its start, not the line's end
      {1, 80, 3, 30},                  // the paragraph's last line: the end is reachable
  };
  for (const Case& c : cases) {
    std::optional<HitX> h = line.hit_for_line_move(wrapped, c.row, c.x);
    ASSERT_TRUE(h) << c.row << " " << c.x;
    EXPECT_EQ(h->id, c.id) << c.row << " " << c.x;
    EXPECT_EQ(h->x, c.cx) << c.row << " " << c.x;
  }
}

}  // namespace
}  // namespace kgui
