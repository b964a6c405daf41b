/*
 * Checks the shadow corner cache by itself, then how box styles are recorded, themed, animated and
 * printed. The cache tests use empty bindings and compare pointers, so they need no GPU texture.
 * The box tests that record build a fresh UiContextData, call begin_render_step before rendering,
 * and then read back the operations and vertex buffers.
 */
#include "kgui/ui/ui_context/shadow_cache_v4.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui::shadow_cache_v4_test {
namespace {

using K = RenderOpKind;

TEST(ShadowCacheV4, KeysCompareByBitPattern) {
  ShadowCacheV4 cache;
  auto binding = std::make_shared<TextureBinding>();
  cache.put({4, 10, 2, 6.27f}, ShadowEntryV4{{{}, binding}, 40});
  EXPECT_EQ(cache.get({4, 10, 2, 6.27f}), binding);
  // A blur only 1/32 away is another key. The cache neither rounds nor tolerates differences, so
  // values must be quantised before they get here.
  EXPECT_EQ(cache.get({4, 10.03125f, 2, 6.27f}), nullptr);
  EXPECT_EQ(cache.get({-0.0f, 10, 2, 6.27f}), nullptr);
  // With a 0.0 entry stored, the next lookup shows that the sign bit counts. A plain float
  // comparison would find the two zeros equal.
  cache.put({0.0f, 10, 2, 6.27f}, ShadowEntryV4{{{}, binding}, 40});
  EXPECT_EQ(cache.get({-0.0f, 10, 2, 6.27f}), nullptr);
  // Putting again replaces.
  auto other = std::make_shared<TextureBinding>();
  cache.put({4, 10, 2, 6.27f}, ShadowEntryV4{{{}, other}, 40});
  EXPECT_EQ(cache.get({4, 10, 2, 6.27f}), other);
  // Two keys are left: radius 4, which was put twice, and radius 0.0.
  EXPECT_EQ(cache.size(), 2u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ShadowCacheV4, NineSlicesAreOneStripWithFlatJoins) {
  const BoxSegments eight = rounded_box_geometry({0, 0, 100, 40}, 10, 0.8f);
  const auto v = ShadowCacheV4::nine_slice_vertexs(eight.view(), 0x11223344u);
  // Eight strips of four vertices and seven joins of two: 32 + 14 = 46.
  ASSERT_EQ(v.size(), 46u);
  // The first strip: the top-left corner from the outer corner (0, 0) to (ratio, ratio).
  EXPECT_EQ(v[0], (TexturedVertex{0x11223344u, 0, 0, 0, 0, 0}));
  EXPECT_EQ(v[3], (TexturedVertex{0x11223344u, 0.8f, 0.8f, 10, 10, 0}));
  // The join repeats the last vertex and the next strip's first: two triangles without area.
  EXPECT_EQ(v[4], v[3]);
  // v[5] is the join's copy of the second strip's first vertex, and v[6] is that strip's own.
  EXPECT_EQ(v[5], v[6]);
  // The top-right corner is mirrored: u runs from ratio at its left to 0 at the box's edge.
  EXPECT_EQ(v[6].u, 0.8f);
  // Index 8 is the third vertex of the second strip, its top right. With the join, each strip
  // after the first begins six vertices after the one before it.
  EXPECT_EQ(v[8].u, 0);
  EXPECT_EQ(v[8].x, 100);
  // A single strip has no join, so only its own four vertices come out.
  const BoxSegments one{1, {eight.items[0]}};
  EXPECT_EQ(ShadowCacheV4::nine_slice_vertexs(one.view(), 0).size(), 4u);
}

// Runs each style through a fresh context and compares the kinds of the recorded operations, in
// order. The first kind tells which shadow method was chosen, and the extra buffer checks below
// depend on it.
TEST(BoxStyle, TheShadowMethodFollowsRadiiBlurAndSize) {
  const std::vector<Vec2> outline = {{0, 0}, {0, 40}, {100, 0}, {100, 40}};
  const std::vector<Vec2> low = {{0, 0}, {0, 21}, {100, 0}, {100, 21}};
  const Color black{0, 0, 0, 80};
  auto style = [&](BorderRadius r, float blur, Vec2 offset) {
    BoxStyle s;
    s.radius = r;
    s.shadow = {offset, black, blur, BoxShadowKind::Shadow};
    return s;
  };
  struct Case {
    const char* what;
    BoxStyle style;
    Rect rect;
    const std::vector<Vec2>* points;
    std::vector<K> ops;
  } cases[] = {
      {"no offset, no blur: the fill alone",
       style({4, 4, 4, 4}, 0, {}),
       {10, 10, 110, 50},
       &outline,
       {K::ColoredStrip}},
      {"offset only: a hard copy",
       style({4, 4, 4, 4}, 0, {2, 2}),
       {10, 10, 110, 50},
       &outline,
       {K::ColoredStrip, K::ColoredStrip}},
      {"equal radii, room for the corners: nine slices and the centre",
       style({4, 4, 4, 4}, 6, {}),
       {10, 10, 110, 50},
       &outline,
       {K::AlphaBitmap, K::ColoredStrip, K::ColoredStrip}},
      {"21 high (not above P = 21): blurred each frame",
       style({4, 4, 4, 4}, 6, {}),
       {10, 10, 110, 31},
       &low,
       {K::Shadow, K::ColoredStrip}},
      {"unequal radii: blurred each frame",
       style({4, 4, 0, 0}, 6, {}),
       {10, 10, 110, 50},
       &outline,
       {K::Shadow, K::ColoredStrip}},
      {"NaN radius counts as unequal",
       style({std::nanf(""), 4, 4, 4}, 0, {1, 0}),
       {10, 10, 110, 50},
       &outline,
       {K::ColoredStrip, K::ColoredStrip}},
  };
  for (const Case& c : cases) {
    UiContextData ctx(400, 400, 2);
    ctx.begin_render_step();
    // The clip ends at x = 60, inside the box that ends at 110, so the blur rectangle shows
    // whether the clip was applied.
    ctx.current().clip_rects.push_back({0, 0, 60, 200});
    ctx.render_box_style(c.style, c.rect, *c.points, c.points->size());
    std::vector<K> kinds;
    for (const RenderOp& op : ctx.current().ops) kinds.push_back(op.kind);
    EXPECT_EQ(kinds, c.ops) << c.what;
    const auto& blur = ctx.render_buffers.blur_vertices;
    if (c.ops.front() == K::Shadow) {
      // The blur rectangle: the box grown by the blur, clipped to the current clip grown by it only when the
      // radii differ.
      const bool clipped = c.style.radius.bl == 0;
      // With a blur of 6, the box's right edge grows to 110 + 6 = 116, and the clip's to 60 + 6 =
      // 66.
      EXPECT_EQ(blur[2].vx, clipped ? 66 : 116) << c.what;
      // The box's top at 10 less the blur of 6, the same in both cases because the clip starts
      // higher up.
      EXPECT_EQ(blur[0].vy, 4) << c.what;
    }
    if (c.ops.front() == K::AlphaBitmap) {
      // The strips account for 46 vertices. The buffer's other four are not part of them.
      EXPECT_EQ(ctx.render_buffers.textured.size(), 4 + 46u);
    }
  }
  // An empty outline records nothing.
  UiContextData ctx(400, 400, 2);
  ctx.begin_render_step();
  // The outline still holds four points. The count of 0 passed after it is what makes it empty.
  ctx.render_box_style(style({4, 4, 4, 4}, 6, {}), {0, 0, 10, 10}, outline, 0);
  EXPECT_TRUE(ctx.current().ops.empty());
}

TEST(BoxStyle, AThemeShadowFollowsTheTheme) {
  const std::vector<Vec2> outline = {{0, 0}, {0, 10}, {10, 0}, {10, 10}};
  BoxStyle s;
  // With the ThemeColor kind, the colour given here must not be drawn. It differs from the theme's
  // so that a mix-up would show.
  s.shadow = {{2, 2}, Color{1, 2, 3, 4}, 0, BoxShadowKind::ThemeColor};
  std::vector<uint32_t> colours;
  for (ThemeType t : {ThemeType::Light, ThemeType::Dark}) {
    UiContextData ctx(100, 100, 1);
    ctx.meta.replace_root_theme(UiTheme::of(t));
    ctx.begin_render_step();
    ctx.render_box_style(s, {0, 0, 10, 10}, outline, 4);
    // The shadow is recorded before the fill, so the first coloured vertex belongs to it.
    const uint32_t shadow = ctx.render_buffers.colored[0].color;
    EXPECT_EQ(shadow, UiTheme::of(t).shadow.packed());
    colours.push_back(shadow);
  }
  // If both themes had the same shadow colour, a colour that ignored the theme could pass the loop
  // above.
  EXPECT_NE(colours[0], colours[1]);
}

// Only the alpha changes with the value. Values outside 0 to 1 act like the nearest end, and NaN
// acts like 0. Half way is expected to give 99, not 100, so an implementation that rounds 200 x
// 0.5 fails here.
TEST(BoxStyle, ButtonShadowAlphaFollowsTheAnimation) {
  const Vec2 points[3] = {{0, 0}, {1, 0}, {0, 1}};
  struct Case {
    float value;
    uint8_t alpha;
  } cases[] = {{1, 200}, {0, 0}, {0.5f, 99}, {2, 200}, {-1, 0}, {std::nanf(""), 0}};
  for (const Case& c : cases) {
    const ShadowDrawItem item = button_shadow_params(points, {0, 1}, Color{10, 20, 30, 200}, c.value);
    EXPECT_EQ(item.color, (Color{10, 20, 30, c.alpha}.packed())) << c.value;
  }
  // Without points the item stays empty, even with the animation at its end.
  EXPECT_TRUE(button_shadow_params({}, {0, 1}, Color{10, 20, 30, 200}, 1).points.empty());
}

// Pins the exact text. Whole floats keep one decimal (4 prints as 4.0), and an explicit colour is
// wrapped in Val while a theme one prints its name.
TEST(BoxStyle, DebugTextListsBgRadiusShadowBorder) {
  BoxStyle plain;
  BoxStyle themed;
  themed.radius = {4, 4, 0, 2.5f};
  themed.border = {ThemeColor::val(Color{9, 8, 7, 6}), 1};
  themed.bg = ThemeColor::bg_lerp_shadow(0.3f);
  themed.shadow = {{0, -2}, Color{1, 2, 3, 4}, 6, BoxShadowKind::ThemeColor};
  const std::pair<const BoxStyle*, const char*> cases[] = {
      {&plain,
       "BoxStyle { bg: Bg, radius: BorderRadius { tl: 0.0, tr: 0.0, bl: 0.0, br: 0.0 }, shadow: BoxShadow { offset: "
       "Vec2 { x: 0.0, y: 0.0 }, color: Color { r: 0, g: 0, b: 0, a: 0 }, blur_radius: 0.0, kind: Shadow }, border: "
       "BoxBorder { color: Fg, width: 0.0 } }"},
      {&themed,
       "BoxStyle { bg: BgLerpShadow(0.3), radius: BorderRadius { tl: 4.0, tr: 4.0, bl: 0.0, br: 2.5 }, shadow: "
       "BoxShadow { offset: Vec2 { x: 0.0, y: -2.0 }, color: Color { r: 1, g: 2, b: 3, a: 4 }, blur_radius: 6.0, "
       "kind: ThemeColor }, border: BoxBorder { color: Val(Color { r: 9, g: 8, b: 7, a: 6 }), width: 1.0 } }"},
  };
  for (const auto& [style, want] : cases) EXPECT_EQ(debug_text(*style), want);
}

}  // namespace
}  // namespace kgui::shadow_cache_v4_test
