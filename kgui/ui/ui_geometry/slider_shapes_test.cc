/*
 * Checks half discs, slider shapes and the vertex chain. Shapes are painted into a CoverageMask
 * and judged by pixels and area, so the tests don't depend on how a shape is split into triangles.
 * The last test drives the tessellator past its vertex limit.
 */
#include "kgui/ui/ui_geometry/slider_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kgui/testing/coverage_mask.h"
#include "kgui/ui/ui_geometry/rounded_polygon.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"

namespace kgui {
namespace {

using kgui::testing::CoverageMask;

TEST(HalfDisc, SegmentCountsAndSides) {
  struct Case {
    float scale, radius;
    uint32_t n;
  } cases[] = {{2, 10, 12}, {2, 100, 23}, {2, 0, 12}, {2, -5, 12}};
  for (const Case& c : cases) EXPECT_EQ(half_disc_segments(c.scale, c.radius), c.n) << c.radius;

  for (bool left : {false, true}) {
    const std::vector<Vec2> disc = rounded_polygon_outline(left, 2, 10);
    ASSERT_EQ(disc.size() % 3, 0u);
    float min_y = 0, max_y = 0;
    for (Vec2 p : disc) {
      // The sign flip lets one bound serve both halves. The tolerance absorbs the rounding of cos
      // at the two ends, where x should be 0.
      EXPECT_LE(left ? p.x : -p.x, 1e-4f) << left;
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
    EXPECT_NEAR(min_y, -10, 1e-4);
    EXPECT_NEAR(max_y, 10, 1e-4);
  }
}

TEST(SliderShapes, CentringAndBorderWidths) {
  const SliderRow row{4, 6, 20};
  // The thumb is the tallest at 20, so the shift is (20 - 4) / 2 = 8.
  EXPECT_EQ(row.y_shift(4), 8);
  EXPECT_EQ((SliderRow{std::nanf(""), 6, 2}).y_shift(4), 1);  // NaN passed over

  // Border 10 on a 6 x 100 track: width 3, fully rounded ends of radius 3 (the ring closes up).
  SliderShape border;
  border.points = {{9, 9}};
  track_border_shape(row, border, 0, 0, 100, 6, 10, 1);
  EXPECT_EQ(border.y_shift, 7);
  EXPECT_EQ(border.origin, (Vec2{0, 7}));
  CoverageMask mask(100, 20);
  mask.fill_triangles(border.points);
  EXPECT_EQ(mask.at(50, 9), 255);  // the middle is covered: the ring is 3 wide on a 6 high track
  EXPECT_LT(mask.at(0, 7), 64);    // rounded ends (a square one would cover the corner pixel)
  EXPECT_EQ(mask.at(3, 7), 255);

  struct Empty {
    float width, height, border;
  } empties[] = {{0, 6, 2}, {100, -1, 2}, {std::nanf(""), 6, 2}, {100, 6, 0}, {100, 6, -3}};
  // The rows reach both early returns: zero, negative and NaN sizes stop at the size check, zero
  // and negative borders at the width check.
  for (const Empty& e : empties) {
    SliderShape s;
    // Starting with a point makes an empty result show that the list was cleared.
    s.points = {{1, 1}};
    track_border_shape(row, s, 0, 0, e.width, e.height, e.border, 1);
    EXPECT_TRUE(s.points.empty()) << e.width << " " << e.height << " " << e.border;
    thumb_border_shape(row, s, 0, 0, e.width, e.height, 3, e.border, 1);
    EXPECT_TRUE(s.points.empty()) << e.width << " " << e.height << " " << e.border;
  }
}

TEST(SliderShapes, AFillAsWideAsItsRadiusIsACircle) {
  const SliderRow row{0, 0, 20};
  // 20 wide, 12 high, radius 10: a circle of diameter 12 about the rectangle's centre.
  SliderShape s = rounded_rect_fill_stroke(row, 0, 0, 20, 12, 10, 2);
  CoverageMask mask(20, 20);
  mask.fill_triangles(s.points);
  EXPECT_NEAR(mask.area(), std::numbers::pi * 36, 4);  // a rounded rectangle would cover 209
  EXPECT_EQ(mask.at(10, 10), 255);
  // The circle spans x = 4 to 16, so this pixel is outside it, though inside the 20 wide
  // rectangle.
  EXPECT_EQ(mask.at(1, 10), 0);

  SliderShape wide = rounded_rect_fill_stroke(row, 0, 0, 40, 12, 3, 2);
  CoverageMask body(40, 20);
  body.fill_triangles(wide.points);
  // Each corner of radius 3 loses (1 - pi / 4) * 9 of its square, which leaves about 472 of 480.
  EXPECT_NEAR(body.area(), 40 * 12 - (4 - std::numbers::pi) * 9, 1.0);
}

TEST(SliderShapes, TheChainMovesEachPieceAndOneUnitDown) {
  SliderShape a;
  a.points = {{10, 20}, {11, 20}, {10, 21}};
  a.origin = {10, 20};
  a.y_shift = 2;
  const Vec2 list[2] = {{1, 1}, {2, 2}};
  const Color ca{1, 0, 0, 255}, cb{0, 1, 0, 255};
  const ShapePiece full[] = {{&a, {}, {100, 50}, ca}, {nullptr, list, {5, 5}, cb}};
  const auto v = shape_chain_vertices(full);
  ASSERT_EQ(v.size(), 5u);
  // x is 10 - 10 + 100; y is 20 - 20 + 50, plus the shift of 2 and the one unit down.
  EXPECT_EQ(v[0], (ColorVertex{ca.packed(), 100, 53}));
  EXPECT_EQ(v[1], (ColorVertex{ca.packed(), 101, 53}));
  // A plain list has no origin or shift: 1 + 5 = 6 across and 1 + 5 + 1 = 7 down.
  EXPECT_EQ(v[3], (ColorVertex{cb.packed(), 6, 7}));
  // A missing first shape starts with the list's points.
  const ShapePiece missing[] = {{nullptr, {}, {}, ca}, {nullptr, list, {0, 0}, cb}};
  EXPECT_EQ(shape_chain_vertices(missing).front(), (ColorVertex{cb.packed(), 1, 2}));
}

TEST(TessellatorDeathTest, MoreVerticesThanSixteenBitIndicesStop) {
  FlatPath path(0.5f);
  path.move_to({0, 0});
  // 70000 points are more than the 65536 that 16-bit indices can tell apart.
  for (int i = 1; i < 70000; ++i) path.line_to({static_cast<float>(i), static_cast<float>(i % 2)});
  path.close();
  // fill_convex reports the overflow as an empty result, while triangle_list ends the process when
  // handed a failed stroke. EXPECT_DEATH runs that statement in a child process, so the test
  // itself survives.
  EXPECT_FALSE(fill_convex(path).has_value());
  EXPECT_DEATH(triangle_list(stroke_closed(path, 1)), "called `Result::unwrap\\(\\)` on an `Err` value");
}

}  // namespace
}  // namespace kgui
