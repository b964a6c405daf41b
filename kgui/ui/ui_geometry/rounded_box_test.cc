/*
 * Compares the eight segments rounded_box_geometry returns with expected rectangles and side
 * values. The cases vary the sign of d, a corner size over half the box, a negative corner size
 * and a box whose left lies beyond its right. Segments are matched by index, so the order of
 * corners and edges is checked along with their numbers.
 */
#include "kgui/ui/ui_geometry/rounded_box.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

TEST(RoundedBoxGeometry, CornersAndEdgesWithTheirSideValues) {
  struct Case {
    const char* name;
    Rect box;
    float r, d;
    BoxSegment want[8];
  };
  // An edge runs between the inner sides of its two corners, as x = 10 to 90 for a 100 wide box
  // with r = 10. With a width of 30 and r = 20 those sides, 20 and 10, have crossed, so the top
  // edge shrinks to x = 15.
  const Case cases[] = {
      {"positive width: corners run 0 outside to d inside",
       {0, 0, 100, 40},
       10,
       0.8f,
       {{{0, 0, 10, 10}, 0, 0, 0.8f, 0.8f},
        {{90, 0, 100, 10}, 0.8f, 0, 0, 0.8f},
        {{90, 30, 100, 40}, 0.8f, 0.8f, 0, 0},
        {{0, 30, 10, 40}, 0, 0.8f, 0.8f, 0},
        {{10, 0, 90, 10}, 0.8f, 0, 0.8f, 0.8f},
        {{90, 10, 100, 30}, 0.8f, 0.8f, 0, 0.8f},
        {{10, 30, 90, 40}, 0.8f, 0.8f, 0.8f, 0},
        {{0, 10, 10, 30}, 0, 0.8f, 0.8f, 0.8f}}},
      {"negative width: the outer sides take d, the inner ones 0",
       {0, 0, 100, 40},
       10,
       -2,
       {{{0, 0, 10, 10}, -2, -2, 0, 0},
        {{90, 0, 100, 10}, 0, -2, -2, 0},
        {{90, 30, 100, 40}, 0, 0, -2, -2},
        {{0, 30, 10, 40}, -2, 0, 0, -2},
        {{10, 0, 90, 10}, -2, -2, -2, 0},
        {{90, 10, 100, 30}, 0, -2, -2, -2},
        {{10, 30, 90, 40}, -2, 0, -2, -2},
        {{0, 10, 10, 30}, -2, -2, 0, -2}}},
      {"corners wider than half the box: the edges meet at its centre",
       {0, 0, 30, 100},
       20,
       1,
       {{{0, 0, 20, 20}, 0, 0, 1, 1},
        {{10, 0, 30, 20}, 1, 0, 0, 1},
        {{10, 80, 30, 100}, 1, 1, 0, 0},
        {{0, 80, 20, 100}, 0, 1, 1, 0},
        {{15, 0, 15, 20}, 1, 0, 1, 1},
        {{10, 20, 30, 80}, 1, 1, 0, 1},
        {{15, 80, 15, 100}, 1, 1, 1, 0},
        {{0, 20, 20, 80}, 0, 1, 1, 1}}},
      {"a negative corner size: each corner square turned right way round",
       {0, 0, 100, 40},
       -5,
       1,
       {{{-5, -5, 0, 0}, 0, 0, 1, 1},
        {{100, -5, 105, 0}, 1, 0, 0, 1},
        {{100, 40, 105, 45}, 1, 1, 0, 0},
        {{-5, 40, 0, 45}, 0, 1, 1, 0},
        {{-5, 0, 105, -5}, 1, 0, 1, 1},
        {{105, -5, 100, 45}, 1, 1, 0, 1},
        {{-5, 45, 105, 40}, 1, 1, 1, 0},
        {{0, -5, -5, 45}, 0, 1, 1, 1}}},
      {"a box inverted on x: its top and bottom edges start and end at the centre",
       {100, 0, 0, 40},
       10,
       1,
       {{{100, 0, 110, 10}, 0, 0, 1, 1},
        {{-10, 0, 0, 10}, 1, 0, 0, 1},
        {{-10, 30, 0, 40}, 1, 1, 0, 0},
        {{100, 30, 110, 40}, 0, 1, 1, 0},
        {{50, 0, 50, 10}, 1, 0, 1, 1},
        {{-10, 10, 0, 30}, 1, 1, 0, 1},
        {{50, 30, 50, 40}, 1, 1, 1, 0},
        {{100, 10, 110, 30}, 0, 1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoxSegments got = rounded_box_geometry(c.box, c.r, c.d);
    // The loop below reads items directly and not through view(), so a wrong count would go
    // unnoticed without this check.
    ASSERT_EQ(got.count, 8u);
    // The defaulted operator== compares the side values exactly, with no tolerance.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(got.items[i], c.want[i]) << "segment " << i;
  }
}

}  // namespace
}  // namespace kgui
