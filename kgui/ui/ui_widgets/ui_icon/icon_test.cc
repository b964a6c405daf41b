/*
 * Checks the icon widget from its size rules and layout through rasterising to the pixels of a
 * frame. The first tests run passes on a bare UiContextData and read the icon's state in `st`; the
 * tests that need textured vertices or real pixels draw through an OffscreenWindow. check_icon
 * builds the sample widget and frame takes it through its passes in order. Many expected numbers
 * are a logical size times a scale, rounded to whole pixels, so a change of scale in a test
 * changes the sizes expected after it.
 */
#include "kgui/ui/ui_widgets/ui_icon/icon.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"

namespace kgui {
namespace {

// Well-formed XML with a usable path, but without the viewBox that SvgIcon::parse requires, so
// parsing fails on the missing field.
constexpr std::string_view kBroken = "<svg width=\"24\" height=\"24\"><path d=\"M 1 1 L 9 9\"/></svg>";

// `edit` runs after the size and the icon are set, so it can override either; an empty function is
// skipped, as calling one would throw.
Icon check_icon(float size, std::function<void(IconProps&)> edit = {}) {
  IconProps p;
  p.size = size;
  p.icon = IconSvg::of_static(check_mark_svg());
  if (edit) edit(p);
  return Icon(std::move(p));
}

// The five passes over the icon alone, at `at`.
void frame(Icon& icon, Rect at, UiContextData& ctx) {
  // The order matters: the later passes work from what preparing left in the icon, and placing
  // needs both rects that layout answers.
  icon.prepare_wrapper(ctx);
  const RectPair rp = icon.layout_wrapper(at, ctx);
  icon.place_wrapper(UiWidgetRect{rp.painted, rp.taken}, ctx);
  icon.render_wrapper(ctx);
}

// Copies the rules out, since a span does not own what it points at. A second call replaces the
// first one's rules instead of adding to them.
struct CollectRules final : SizeRuleSink {
  std::vector<SizeRule> got;
  void rules(std::span<const SizeRule> r) override { got.assign(r.begin(), r.end()); }
};

TEST(Icon, SizeRulesMeasureAndRotatedLayout) {
  UiContextData ctx(200, 100, 1);
  const float theme_size = ctx.meta.get<UiTheme>().text.font_size;
  // `side` is the edge the icon should measure: its own size when above 0, else the theme's text
  // size. Only the first kind states exact width and height rules.
  struct Case {
    float size;
    bool rules;
    float side;
  } cases[] = {{16, true, 16}, {0, false, theme_size}, {-4, false, theme_size}};
  for (const Case& c : cases) {
    Icon icon = check_icon(c.size);
    CollectRules sink;
    icon.size_rules(ctx.meta, sink);
    if (c.rules) {
      EXPECT_EQ(sink.got,
                (std::vector<SizeRule>{{SizeRuleTag::WidthExact, c.size, 0}, {SizeRuleTag::HeightExact, c.size, 0}}));
    } else {
      EXPECT_TRUE(sink.got.empty()) << c.size;
    }
    // The width limit of 10 is below the icon's 16 and the height limit is NaN. The measure still
    // answers 16 by 16, while the limits become 10 (the smaller of 10 and 16) and 16 (a NaN gives
    // way to the size).
    UiLayoutInfo limits{Offset{3, 4}, 10, std::nanf("")};
    const UiLayoutInfo m = icon.measure_limited(limits, ctx.meta);
    EXPECT_EQ(m, (UiLayoutInfo{Offset{3, 4}, c.side, c.side})) << c.size;
    if (c.rules) {
      EXPECT_EQ(limits, (UiLayoutInfo{Offset{3, 4}, 10, 16})) << "the limits lowered, a NaN taking the size";
    }
  }

  Icon plain = check_icon(16);
  const Rect at{10, 20, 20, 40};
  EXPECT_EQ(plain.layout(at, ctx), (RectPair{at, at}));
  Icon turned = check_icon(16, [](IconProps& p) { p.rotate = 90; });
  // `at` is 10 wide and 20 high with its centre at (15, 30). Half its diagonal is about 11.18, so
  // a square reaching that far from the centre holds the rectangle at whatever angle it is turned.
  const float half = std::hypot(10.0f, 20.0f) / 2;
  EXPECT_EQ(turned.layout(at, ctx), (RectPair{at, Rect{15 - half, 30 - half, 15 + half, 30 + half}}));
}

TEST(Icon, PrepareRasterisesOnlyWhenTheSizeOrScaleChanges) {
  UiContextData ctx(200, 100, 1);
  ctx.meta.scale = 1.5f;
  Icon a = check_icon(11), b = check_icon(11);
  a.prepare_wrapper(ctx);
  b.prepare_wrapper(ctx);
  ASSERT_TRUE(a.st.pixels && b.st.pixels);
  EXPECT_EQ(a.st.size, 17u) << "16.5 rounds away from zero";
  EXPECT_TRUE(*a.st.pixels == *b.st.pixels) << "equal icons share one raster";
  EXPECT_EQ(a.st.last_size, 11);

  // A copy of the handle, so that the comparison after the next prepare shows whether the icon
  // swapped its raster for another.
  const IconRasterHandle before = *a.st.pixels;
  a.prepare_wrapper(ctx);
  EXPECT_TRUE(*a.st.pixels == before);

  // A new scale re-rasterises although the logical size stayed.
  ctx.meta.scale = 2;
  // The test sets the change flag by hand together with the scale. It is cleared again below so
  // that the themed icon is prepared without a scale change pending.
  ctx.meta.changes |= kChangedScale;
  a.prepare_wrapper(ctx);
  EXPECT_EQ(a.st.size, 22u);
  EXPECT_EQ((*a.st.pixels)->px_size, 22u);
  ctx.meta.changes = 0;

  // Size 0 follows the theme's text size.
  Icon themed = check_icon(0);
  themed.prepare_wrapper(ctx);
  // This is a copy: the new font size reaches the context only through replace_root_theme. At
  // scale 2 the text size of 20 then gives a raster of 40 pixels.
  UiTheme theme = ctx.meta.get<UiTheme>();
  EXPECT_EQ(themed.st.last_size, theme.text.font_size);
  theme.text.font_size = 20;
  ctx.meta.replace_root_theme(theme);
  themed.prepare_wrapper(ctx);
  EXPECT_EQ(themed.st.last_size, 20);
  EXPECT_EQ(themed.st.size, 40u);
}

TEST(Icon, ABrokenSvgDrawsARedSquareAndIsNotParsedAgain) {
  UiContextData ctx(200, 100, 1);
  Icon icon(IconProps{.size = 10, .icon = IconSvg::shared(std::string(kBroken))});
  ctx.begin_render_step();
  // Vertices already in the buffer are counted first, so the checks below look only at those the
  // icon added.
  const size_t before = ctx.render_buffers.colored.size();
  frame(icon, Rect{5, 6, 15, 16}, ctx);
  ASSERT_TRUE(icon.st.pixels);
  // A failed parse still leaves a raster handle, with no coverage in it. That is how the failure
  // can be remembered and compared later.
  EXPECT_FALSE((*icon.st.pixels)->coverage);
  const IconRasterHandle failed = *icon.st.pixels;
  icon.prepare_wrapper(ctx);
  EXPECT_TRUE(*icon.st.pixels == failed) << "the failure is kept, not retried";

  const auto& v = ctx.render_buffers.colored;
  ASSERT_EQ(v.size() - before, 4u);
  // The corners run top left, bottom left, top right, bottom right.
  const float xs[] = {5, 5, 15, 15}, ys[] = {6, 16, 6, 16};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[before + i], (ColorVertex{Color{255, 0, 0, 255}.packed(), xs[i], ys[i]})) << i;
  }
}

TEST(Icon, CornersAlignToDevicePixelsUnlessAskedNotTo) {
  kgui::testing::OffscreenWindow window(64, 48, kgpu::TextureFormat::Rgba8Unorm, 2);
  struct Case {
    bool no_px_align, in_motion;
    float x0, x1;
  } cases[] = {
      {false, false, 10.5f, 22.0f},  // 10.3 x 2 = 20.6 -> 21 device pixels; (10.5 + 11.7) x 2 = 44.4 -> 44
      {true, false, 10.3f, 22.0f},   // exact: 10.3 + 11.7
      {false, true, 10.3f, 22.0f},   // content moving
  };
  for (const Case& c : cases) {
    Icon icon = check_icon(11.7f, [&](IconProps& p) { p.no_px_align = c.no_px_align; });
    std::vector<TexturedVertex> got;
    ASSERT_TRUE(window.render([&](UiContextData& ctx) {
      ctx.meta.in_motion = c.in_motion;
      const size_t before = ctx.render_buffers.textured.size();
      frame(icon, Rect{10.3f, 5, 22, 16.7f}, ctx);
      // The vertices are copied while the frame is being built, because the context is only at
      // hand inside this callback.
      got.assign(ctx.render_buffers.textured.begin() + before, ctx.render_buffers.textured.end());
      ctx.meta.in_motion = false;
    }));
    ASSERT_EQ(got.size(), 4u);
    // Vertex 0 lies on the left edge and vertex 3 on the right one, so these two give the
    // horizontal extent.
    EXPECT_FLOAT_EQ(got[0].x, c.x0);
    EXPECT_FLOAT_EQ(got[3].x, c.x1);
    EXPECT_EQ(icon.st.size, 23u);  // 11.7 x 2 = 23.4
  }
}

using kgpu::testing::Rgba;

// Each pixel of the icon's square in the frame is the background tinted towards `tint` by the mask's
// coverage at the pixel `at(x, y)` of the mask; answers the largest difference in any channel.
int worst_difference(kgui::testing::OffscreenWindow& w, uint32_t left, uint32_t top, uint32_t n,
                     const std::vector<uint8_t>& mask, Rgba bg, Rgba tint,
                     const std::function<size_t(uint32_t, uint32_t)>& at) {
  int worst = 0;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      // Coverage 0 leaves the background and 255 gives the full tint. With a background of 100, a
      // tint of 200 and coverage 51, `a` is 0.2 and the wanted value 120. Alpha is not compared.
      const float a = mask[at(x, y)] / 255.0f;
      const Rgba got = w.pixel(left + x, top + y);
      for (int ch = 0; ch < 3; ++ch) {
        const float want = bg[ch] + (tint[ch] - bg[ch]) * a;
        worst = std::max(worst, int(std::lround(std::abs(got[ch] - want))));
      }
    }
  }
  return worst;
}

TEST(IconGpu, TintedMaskRotationAndPlaceholderInPixels) {
  kgui::testing::OffscreenWindow window(96, 40);
  const Color blue{0, 0, 200, 255};
  auto tinted = [&](float rotate) {
    return check_icon(24, [&](IconProps& p) {
      p.color = ThemeColor::val(blue);
      if (rotate != 0) p.rotate = rotate;
    });
  };
  Icon straight = tinted(0), turned = tinted(90), twin = tinted(0);
  Icon broken(IconProps{.size = 8, .icon = IconSvg::of_static(kBroken)});
  ASSERT_TRUE(window.render([&](UiContextData& ctx) {
    frame(straight, Rect{4, 8, 28, 32}, ctx);
    frame(turned, Rect{36, 8, 60, 32}, ctx);
    frame(twin, Rect{200, 8, 224, 32}, ctx);  // outside the clip: prepared, not drawn
    frame(broken, Rect{70, 8, 78, 16}, ctx);
  }));
  const std::string png = window.save_test_frame();
  ASSERT_TRUE(straight.st.texture && twin.st.texture);
  // Both icons have the same document, size and tint; the twin gets its texture although its
  // square starts at x = 200, beyond the 96 pixel wide window.
  EXPECT_TRUE(*straight.st.texture == *twin.st.texture) << "one texture for equal icons";

  std::vector<uint8_t> mask;
  ASSERT_TRUE(SvgIcon::parse(check_mark_svg(), 24, mask));
  // This pixel lies outside the squares of all four icons, so it shows the bare background.
  const Rgba bg = window.pixel(90, 36);
  const Rgba tint{0, 0, 200, 255};
  EXPECT_LE(worst_difference(window, 4, 8, 24, mask, bg, tint, [](uint32_t x, uint32_t y) { return y * 24 + x; }), 2)
      << png;
  // Turned a quarter clockwise: the screen pixel (x, y) shows the mask's (y, 23 - x).
  EXPECT_LE(
      worst_difference(window, 36, 8, 24, mask, bg, tint, [](uint32_t x, uint32_t y) { return (23 - x) * 24 + y; }), 2)
      << png;
  // The broken icon covers x 70 to 78 and y 8 to 16: (73, 11) is inside it and (80, 11) just to
  // its right.
  EXPECT_EQ(window.pixel(73, 11), (Rgba{255, 0, 0, 255})) << "the placeholder";
  EXPECT_EQ(window.pixel(80, 11), bg);
}

}  // namespace
}  // namespace kgui
