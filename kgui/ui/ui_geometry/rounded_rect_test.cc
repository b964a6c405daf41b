#include "kgui/ui/ui_geometry/rounded_rect.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "kgui/testing/coverage_mask.h"
#include "kgui/ui/ui_geometry/rounded_polygon.h"
#include "kgui/ui/ui_geometry/slider_shapes.h"

namespace kgui {
namespace {

using kgui::testing::CoverageMask;

TEST(RoundedRectOutline, PointCountsAndClamps) {
  const float nan = std::nanf("");
  struct Case {
    Rect rect;
    float scale, radius;
    size_t points;
    Vec2 first;
  } cases[] = {
      {{0, 0, 100, 40}, 2, 4, 96, {0, 4}},        // n = ceil(4 / 0.25 / 1.414) = 12
      {{1, 2, 21, 22}, 1, 15, 8 * 15, {1, 12}},   // clamped to a disc of radius 10: n = 15
      {{1, 2, 21, 22}, 1, nan, 8 * 15, {1, 12}},  // NaN: fully rounded
      {{1, 2, 9, 5}, 3, 0, 4, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<Vec2> out;
    rounded_rect_outline(c.rect, c.scale, out, c.radius);
    ASSERT_EQ(out.size(), c.points) << c.radius;
    EXPECT_NEAR(out[0].x, c.first.x, 1e-4) << c.radius;
    EXPECT_NEAR(out[0].y, c.first.y, 1e-4) << c.radius;
  }
  // Radius 0: exactly the corners in strip order. And the outline appends.
  std::vector<Vec2> out{{7, 7}};
  rounded_rect_outline({1, 2, 9, 5}, 1, out, 0);
  rounded_rect_outline({1, 2, 9, 5}, 1, out, 0);
  EXPECT_EQ(out, (std::vector<Vec2>{{7, 7}, {1, 2}, {1, 5}, {9, 2}, {9, 5}, {1, 2}, {1, 5}, {9, 2}, {9, 5}}));
}

TEST(RoundedRectStroke, RingsAreTriangleListsOfTheExpectedShape) {
  std::vector<Vec2> out(7, Vec2{1, 1});
  // Radius = half the line width: the middle line has square corners, so the ring is a rectangle frame.
  rounded_rect_stroke({0, 0, 20, 10}, out, 1, 2, 0.5f);
  ASSERT_EQ(out.size() % 3, 0u);
  CoverageMask mask(22, 12);
  mask.fill_triangles(out);
  EXPECT_EQ(mask.at(0, 0), 255);  // mitred corner filled
  EXPECT_EQ(mask.at(19, 9), 255);
  EXPECT_EQ(mask.at(2, 2), 0);  // the hole
  EXPECT_NEAR(mask.area(), 20 * 10 - 16 * 6, 0.5);

  // A rectangle narrower than twice the radius: half-circle ends.
  rounded_rect_stroke({0, 0, 10, 40}, out, 20, 2, 0.25f);
  CoverageMask ends(12, 42);
  ends.fill_triangles(out);
  EXPECT_EQ(ends.at(0, 0), 0);    // round, not square
  EXPECT_GT(ends.at(5, 0), 200);  // the top of the half circle
  EXPECT_EQ(ends.at(5, 20), 0);   // inside the ring
}

// Within one pixel along the outline: every pixel of ours lies within the range the reference takes in its
// 3 x 3 neighbourhood, and the areas agree.
::testing::AssertionResult matches_reference(const CoverageMask& ours, cairo_surface_t* ref) {
  cairo_surface_flush(ref);
  const unsigned char* data = cairo_image_surface_get_data(ref);
  const int stride = cairo_image_surface_get_stride(ref);
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, ours.width - 1);
    y = std::clamp(y, 0, ours.height - 1);
    return static_cast<int>(data[y * stride + x]);
  };
  double ref_area = 0;
  for (int y = 0; y < ours.height; ++y) {
    for (int x = 0; x < ours.width; ++x) {
      ref_area += at(x, y) / 255.0;
      int lo = 255, hi = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          lo = std::min(lo, at(x + dx, y + dy));
          hi = std::max(hi, at(x + dx, y + dy));
        }
      }
      const int v = ours.at(x, y);
      if (v < lo - 16 || v > hi + 16) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") " << v << " vs " << at(x, y);
      }
    }
  }
  if (std::abs(ref_area - ours.area()) > 0.02 * ref_area + 2) {
    return ::testing::AssertionFailure() << "area " << ours.area() << " vs " << ref_area;
  }
  return ::testing::AssertionSuccess();
}

struct Reference {
  Reference(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h)), cr(cairo_create(surface)) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
  }
  ~Reference() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // A rounded rectangle with true circular corners.
  void rounded_rect(double x0, double y0, double x1, double y1, double r) {
    const double pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
    cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

std::vector<Vec2> scaled(std::vector<Vec2> points, float s) {
  for (Vec2& p : points) p = {p.x * s, p.y * s};
  return points;
}

TEST(ShapesAgainstCairo, FillsAndStrokesCoverWhatCairoCovers) {
  for (float s : {1.0f, 2.0f, 3.0f}) {
    SCOPED_TRACE(s);
    const int w = static_cast<int>(48 * s), h = static_cast<int>(32 * s);
    {  // The sliced outline against a rounded rectangle with circular corners.
      std::vector<Vec2> strip;
      rounded_rect_outline({2.3f, 1.7f, 44.3f, 27.7f}, s, strip, 7);
      CoverageMask ours(w, h);
      ours.fill_strip(scaled(strip, s));
      Reference ref(w, h);
      cairo_scale(ref.cr, s, s);
      ref.rounded_rect(2.3, 1.7, 44.3, 27.7, 7);
      cairo_fill(ref.cr);
      EXPECT_TRUE(matches_reference(ours, ref.surface)) << "outline";
    }
    {  // A border ring against cairo's stroke of its middle line.
      std::vector<Vec2> ring;
      rounded_rect_stroke({2.3f, 1.7f, 44.3f, 27.7f}, ring, 7, 3, 0.5f / s);
      CoverageMask ours(w, h);
      ours.fill_triangles(scaled(ring, s));
      Reference ref(w, h);
      cairo_scale(ref.cr, s, s);
      ref.rounded_rect(3.8, 3.2, 42.8, 26.2, 5.5);
      cairo_set_line_width(ref.cr, 3);
      cairo_set_line_join(ref.cr, CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(ref.cr, 4);
      cairo_stroke(ref.cr);
      EXPECT_TRUE(matches_reference(ours, ref.surface)) << "stroke";
    }
    {  // Half discs and a slider thumb (a circle of quadratic arcs).
      CoverageMask ours(w, h);
      for (bool left : {true, false}) {
        std::vector<Vec2> disc = rounded_polygon_outline(left, s, 10);
        for (Vec2& p : disc) p = {p.x + (left ? 12.0f : 14.0f), p.y + 13};
        ours.fill_triangles(scaled(disc, s));
      }
      SliderShape thumb = rounded_rect_fill_stroke({0, 0, 14}, 30, 4, 14, 14, 7, s);
      ours.fill_triangles(scaled(thumb.points, s));
      Reference ref(w, h);
      cairo_scale(ref.cr, s, s);
      const double pi = std::numbers::pi;
      cairo_arc(ref.cr, 12, 13, 10, pi / 2, 3 * pi / 2);
      cairo_close_path(ref.cr);
      cairo_new_sub_path(ref.cr);
      cairo_arc(ref.cr, 14, 13, 10, -pi / 2, pi / 2);
      cairo_close_path(ref.cr);
      cairo_new_sub_path(ref.cr);
      cairo_arc(ref.cr, 37, 11, 7, 0, 2 * pi);
      cairo_set_fill_rule(ref.cr, CAIRO_FILL_RULE_WINDING);
      cairo_fill(ref.cr);
      EXPECT_TRUE(matches_reference(ours, ref.surface)) << "discs";
    }
  }
}

}  // namespace
}  // namespace kgui
