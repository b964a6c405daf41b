/*
 * Checks the scroll bar geometry without a UI context: the thumb's length and position, the
 * mapping of a drag back to a scroll position, and the vertices of the rounded strip. The thumb
 * and drag tests mainly use a 100-unit viewport over 1000 units of content, so the numbers of one
 * can be followed into the other.
 */
#include "kgui/ui/ui_styles/scrollbar_style.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

// Sets the two fields that the tested geometry reads and leaves the rest at their defaults.
ScrollbarStyle style(float thickness, float min_len) {
  ScrollbarStyle s;
  s.thickness = thickness;
  s.min_thumb_len = min_len;
  return s;
}

TEST(ScrollbarThumb, LengthAndPositionFollowTheContent) {
  const Rect box{0, 0, 50, 100};
  struct Case {
    const char* name;
    float min_len, scroll_pos, scroll_len;
    float top, bottom;
  };
  // The first case is (100 - 20) * 100 / 1000 + 20 = 28. That leaves 72 of free track for 900 of
  // scroll range, 12.5 content units per track unit, so 900 lands at 72 and -90 at -7.2. In the
  // last case the minimum of 150 is cut to 100, and with no free track the position of 500 moves
  // nothing.
  const Case cases[] = {
      {"long content approaches the minimum", 20, 0, 1000, 0, 28},
      {"scrolled to the end reaches the track's end", 20, 900, 1000, 72, 100},
      {"overscrolled before the start leaves the track, keeping its length", 20, -90, 1000, -7.2f, 20.8f},
      {"content as long as the viewport: the whole track", 20, 0, 100, 0, 100},
      {"shorter content: the whole track", 20, 0, 40, 0, 100},
      {"a minimum longer than the viewport is capped at the track", 150, 500, 1000, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect t = scrollbar_thumb(style(8, c.min_len), box, c.scroll_pos, c.scroll_len);
    // The bar hangs on the box's right edge, 50 - 8 = 42, whatever the scroll state.
    EXPECT_FLOAT_EQ(t.left, 42);
    EXPECT_FLOAT_EQ(t.right, 50);
    EXPECT_NEAR(t.top, c.top, 1e-4);
    EXPECT_NEAR(t.bottom, c.bottom, 1e-4);
  }
}

TEST(ScrollbarThumb, DragMapsTheFreeTrackOntoTheScrollRange) {
  const Rect box{0, 0, 50, 100};
  const Rect thumb = scrollbar_thumb(style(8, 20), box, 0, 1000);               // 28 long, 72 of free track
  EXPECT_NEAR(*thumb_drag_position({10, 0, 82}, thumb, 100, 1000), 900, 1e-3);  // the whole free track: H - V
  // The pointer moved 36 units at 12.5 each, which adds 450 to the starting 450.
  EXPECT_NEAR(*thumb_drag_position({10, 450, 46}, thumb, 100, 1000), 900, 1e-3);
  EXPECT_NEAR(*thumb_drag_position({10, 450, 10}, thumb, 100, 1000), 450, 1e-3);
  EXPECT_EQ(*thumb_drag_position({10, 0, -50}, thumb, 100, 1000), 0);      // never before the start
  EXPECT_EQ(*thumb_drag_position({10, 0, 5000}, thumb, 100, 1000), 1000);  // at most the content length
  EXPECT_EQ(*thumb_drag_position({10, 30, 40}, thumb, 100, 100), 0);       // nothing to scroll

  // A thumb that covers the track has no free track: the drag leaves the position alone.
  const Rect full = scrollbar_thumb(style(8, 150), box, 0, 1000);
  EXPECT_FALSE(thumb_drag_position({10, 300, 60}, full, 100, 1000).has_value());
}

TEST(ScrollbarThumb, StripIsARoundedRectangleAtDevicePixelSpacing) {
  struct Case {
    const char* name;
    Rect thumb;
    float thickness, scale;
    size_t points;
    float radius;
  };
  // The last two rows cap the radius at half the shorter side: a width of 4 gives 2 and ceil(2 /
  // 1.414) = 2, a height of 3 gives 1.5 and ceil(1.5 / 1.414) = 2, hence 16 points each.
  const Case cases[] = {
      {"radius thickness / 2 at scale 1", {42, 10, 50, 60}, 8, 1, 8 * 3, 4},   // ceil(4 / 1.414) = 3
      {"scale 2 samples twice as densely", {42, 10, 50, 60}, 8, 2, 8 * 6, 4},  // ceil(8 / 1.414) = 6
      {"a thin thumb uses half its shorter side", {46, 10, 50, 60}, 8, 1, 8 * 2, 2},
      {"a short thumb too", {42, 10, 50, 13}, 8, 1, 8 * 2, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Vec2> v = thumb_strip(c.thumb, c.thickness, c.scale);
    // Fatal on a mismatch, since the first two vertices and the last are read next.
    ASSERT_EQ(v.size(), c.points);
    // The first pair is the left edge's middle span; the last is the right edge's.
    EXPECT_FLOAT_EQ(v[0].x, c.thumb.left);
    EXPECT_FLOAT_EQ(v[0].y, c.thumb.top + c.radius);
    EXPECT_FLOAT_EQ(v[1].y, c.thumb.bottom - c.radius);
    EXPECT_FLOAT_EQ(v.back().x, c.thumb.right);
    float last_x = v[0].x;
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_GE(v[i].x, c.thumb.left - 1e-4f);
      EXPECT_LE(v[i].x, c.thumb.right + 1e-4f);
      EXPECT_GE(v[i].y, c.thumb.top - 1e-4f);
      EXPECT_LE(v[i].y, c.thumb.bottom + 1e-4f);
      EXPECT_GE(v[i].x, last_x - 1e-4f) << "the sweep goes left to right, point " << i;
      last_x = v[i].x;
      // Odd indexes hold the second vertex of a pair, so v[i - 1] exists.
      if (i % 2 == 1) {
        EXPECT_FLOAT_EQ(v[i].x, v[i - 1].x) << "pairs share their x";
      }
    }
  }
}

// A zero radius would give zero corner samples and so an empty strip, which is why thumb_strip
// handles it separately.
TEST(ScrollbarThumb, ZeroThicknessDrawsTheRectangleAsOneQuad) {
  const Rect t{42, 10, 50, 60};
  const std::vector<Vec2> want{{42, 10}, {42, 60}, {50, 10}, {50, 60}};
  EXPECT_EQ(thumb_strip(t, 0, 1), want);
  // A degenerate thumb (no width) has radius 0 too.
  EXPECT_EQ(thumb_strip(Rect{50, 10, 50, 60}, 8, 1).size(), 4u);
}

}  // namespace
}  // namespace kgui
