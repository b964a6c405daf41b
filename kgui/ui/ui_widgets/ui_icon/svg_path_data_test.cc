#include "kgui/ui/ui_widgets/ui_icon/svg_path_data.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kgui::svg_path_data_test {
namespace {

using Kind = SvgSegment::Kind;

SvgSegment mv(float x, float y) { return {Kind::Move, {SvgPoint{x, y}}}; }
SvgSegment ln(float x, float y) { return {Kind::Line, {SvgPoint{x, y}}}; }
SvgSegment quad(SvgPoint c, SvgPoint e) { return {Kind::Quad, {c, e}}; }
SvgSegment cubic(SvgPoint a, SvgPoint b, SvgPoint e) { return {Kind::Cubic, {a, b, e}}; }
SvgSegment close() { return {Kind::Close, {}}; }

TEST(SvgPathData, CommandsComeOutAbsolute) {
  struct Case {
    const char* d;
    std::vector<SvgSegment> want;
  };
  const Case cases[] = {
      {"M5 12l5 5l10 -10", {mv(5, 12), ln(10, 17), ln(20, 7)}},
      // Further pairs after a move are lines, relative after a relative move.
      {"m1 1 2 2 3 3", {mv(1, 1), ln(3, 3), ln(6, 6)}},
      {"M1,1L2,2 3,3", {mv(1, 1), ln(2, 2), ln(3, 3)}},
      {"M8 9v2M7 10h2", {mv(8, 9), ln(8, 11), mv(7, 10), ln(9, 10)}},
      {"M1 1H5V7h-2v-1", {mv(1, 1), ln(5, 1), ln(5, 7), ln(3, 7), ln(3, 6)}},
      // After a close the current point is the contour's start.
      {"M2 2h4v4zl1 1", {mv(2, 2), ln(6, 2), ln(6, 6), close(), ln(3, 3)}},
      {"M0 0C1 2 3 4 5 6S9 10 11 12", {mv(0, 0), cubic({1, 2}, {3, 4}, {5, 6}), cubic({7, 8}, {9, 10}, {11, 12})}},
      // S without a cubic before it takes the current point as its first control.
      {"M0 0S1 1 2 0", {mv(0, 0), cubic({0, 0}, {1, 1}, {2, 0})}},
      {"M0 0Q1 2 3 4T5 6t1 1", {mv(0, 0), quad({1, 2}, {3, 4}), quad({5, 6}, {5, 6}), quad({5, 6}, {6, 7})}},
      {"M.5-.5l1e1-1E-1", {mv(0.5f, -0.5f), ln(10.5f, -0.6f)}},
      // Zero radii draw a line; an arc to its own start draws nothing.
      {"M0 0A0 5 0 0 1 4 4A5 5 0 0 1 4 4", {mv(0, 0), ln(4, 4)}},
      {"  M 1 1  z  ", {mv(1, 1), close()}},
  };
  for (const Case& c : cases) {
    auto got = parse_svg_path_data(c.d);
    ASSERT_TRUE(got) << c.d << ": " << got.error();
    ASSERT_EQ(got->size(), c.want.size()) << c.d;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*got)[i].kind, c.want[i].kind) << c.d << " #" << i;
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR((*got)[i].p[k].x, c.want[i].p[k].x, 1e-5) << c.d << " #" << i;
        EXPECT_NEAR((*got)[i].p[k].y, c.want[i].p[k].y, 1e-5) << c.d << " #" << i;
      }
    }
  }
}

// Samples every cubic of an arc and answers the largest distance from the circle around `center`.
float arc_error(const char* d, SvgPoint center, float radius, size_t* pieces) {
  auto segs = parse_svg_path_data(d).value();
  SvgPoint cur = segs[0].p[0];
  float worst = 0;
  *pieces = 0;
  for (size_t i = 1; i < segs.size(); ++i) {
    EXPECT_EQ(segs[i].kind, Kind::Cubic) << d;
    const auto& p = segs[i].p;
    for (float t = 0; t <= 1.0f; t += 0.125f) {
      float u = 1 - t;
      float x = u * u * u * cur.x + 3 * u * u * t * p[0].x + 3 * u * t * t * p[1].x + t * t * t * p[2].x;
      float y = u * u * u * cur.y + 3 * u * u * t * p[0].y + 3 * u * t * t * p[1].y + t * t * t * p[2].y;
      worst = std::max(worst, std::fabs(std::hypot(x - center.x, y - center.y) - radius));
    }
    cur = p[2];
    ++*pieces;
  }
  return worst;
}

TEST(SvgPathData, ArcsFollowTheirCircle) {
  struct Case {
    const char* d;
    SvgPoint center;
    float radius;
    size_t pieces;
  };
  const Case cases[] = {
      // From (10, 0) to (0, 10): the flags choose one of the two circles and the short or long way round.
      {"M10 0A10 10 0 0 1 0 10", {0, 0}, 10, 1},
      {"M10 0A10 10 0 0 0 0 10", {10, 10}, 10, 1},
      {"M10 0A10 10 0 1 0 0 10", {0, 0}, 10, 3},
      {"M10 0A10 10 0 1 1 0 10", {10, 10}, 10, 3},
      // Radii too small for the chord grow until they reach: a half circle.
      {"M0 0A1 1 0 0 1 10 0", {5, 0}, 5, 2},
      {"M6 12a6 6 0 1 0 12 0a6 6 0 1 0 -12 0", {12, 12}, 6, 4},
      // Flags written without separators.
      {"M10 0a10 10 0 0110 10", {10, 10}, 10, 1},
  };
  for (const Case& c : cases) {
    size_t pieces = 0;
    EXPECT_LT(arc_error(c.d, c.center, c.radius, &pieces), 0.02f * c.radius) << c.d;
    EXPECT_EQ(pieces, c.pieces) << c.d;
  }
}

TEST(SvgPathData, SyntaxErrorsNameTheirPlace) {
  struct Case {
    const char* d;
    const char* error;
  };
  const Case cases[] = {
      {"L1 1", "invalid path data at byte 0: expected a move command"},
      {"M1", "invalid path data at byte 2: expected a number"},
      {"M1 1 L x", "invalid path data at byte 7: expected a number"},
      {"M1 1 z 2", "invalid path data at byte 7: expected a command"},
      {"M0 0 A1 1 0 2 0 1 1", "invalid path data at byte 12: expected a flag (0 or 1)"},
      {"M1 1 #", "invalid path data at byte 5: expected a command"},
      // Numbers beyond float's range would read as infinities.
      {"M0 0 A3.4e39 1 0 0 1 1 1", "invalid path data at byte 6: expected a number within range"},
      {"M0 0 L-1e40 0", "invalid path data at byte 6: expected a number within range"},
  };
  for (const Case& c : cases) {
    auto got = parse_svg_path_data(c.d);
    ASSERT_FALSE(got) << c.d;
    EXPECT_EQ(got.error(), c.error) << c.d;
  }
  EXPECT_TRUE(parse_svg_path_data("")->empty());
}

// Relative steps may sum past float's range though every number is in it: such an arc ends in a plain line to
// its non-finite end, so that the path has no finite bounds (which building it reports), and no arc is split
// into a count of pieces computed from a NaN.
TEST(SvgPathData, AnArcWhoseEndOverflowedBecomesALineToIt) {
  auto got = parse_svg_path_data("M3e38 0 a1 1 0 0 1 3e38 0");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->back().kind, SvgSegment::Kind::Line);
  EXPECT_FALSE(std::isfinite(got->back().p[0].x));
}

}  // namespace
}  // namespace kgui::svg_path_data_test
