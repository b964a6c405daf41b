/*
 * Checks colour blending, the resolving of each ThemeColor variant in both built-in palettes, the
 * lookup through the context, and the debug texts. Most tests run a table of cases through one
 * loop, and the expected values are exact bytes, so a change in rounding or in a palette colour
 * shows up here. The context tests push and drop themes on a UiContextMeta of their own, and two
 * of them start without a root theme.
 */
#include "kgui/ui/theme/theme_color.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {
namespace {

// Each channel is a + (b - a) * t, with the fraction dropped and the result held to 0..255. At t
// -1 the red 100 against 0 gives 200, while green 200 gives 400 and clamps to 255. At t 0.999 the
// value is 254.7 and becomes 254, not 255. With a NaN factor even the alpha ends as 0.
TEST(Color, LerpTruncatesClampsAndMapsNanToZero) {
  struct Case {
    Color a, b;
    float t;
    Color want;
  };
  const Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
  const Case cases[] = {
      {black, white, 0.0f, black},
      {black, white, 1.0f, white},
      {black, white, 0.5f, {127, 127, 127, 255}},  // 127.5: the fraction is dropped
      {{0, 0, 0, 0}, {255, 255, 255, 0}, 0.999f, {254, 254, 254, 0}},
      {{100, 200, 10, 255}, {0, 0, 0, 255}, -1.0f, {200, 255, 20, 255}},  // extrapolates, then clamps
      {{100, 200, 10, 255}, {200, 0, 0, 255}, 2.0f, {255, 0, 0, 255}},
      {white, black, std::nanf(""), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Color::lerp(c.a, c.b, c.t), c.want) << debug_text(c.want) << " at t=" << c.t;
  }
  EXPECT_EQ((Color{1, 2, 3, 4}.packed()), 0x04030201u);  // r in the least significant byte
}

// The blends can be worked out from the palettes: the dark fg 255 and bg 66 at 0.5 give 160.5, so
// 160. The shadow has alpha 100, so halfway from an opaque background gives 177.5, so 177.
// primary_lerp_fg(-1) moves away from the foreground: light red 25 doubles to 50, while dark red 2
// falls below zero and clamps to 0.
TEST(ThemeColor, EveryVariantInBothPalettes) {
  struct Case {
    ThemeColor color;
    Color light, dark;
  };
  const Case cases[] = {
      {ThemeColor::fg(), {0, 0, 0, 255}, {255, 255, 255, 255}},
      {ThemeColor::fg_with_alpha(40), {0, 0, 0, 40}, {255, 255, 255, 40}},
      {ThemeColor::fg_lerp_bg(0.5f), {127, 127, 127, 255}, {160, 160, 160, 255}},
      {ThemeColor::fg_lerp_bg(0.0f), {0, 0, 0, 255}, {255, 255, 255, 255}},
      {ThemeColor::fg_lerp_bg(1.0f), {255, 255, 255, 255}, {66, 66, 66, 255}},
      {ThemeColor::bg(), {255, 255, 255, 255}, {66, 66, 66, 255}},
      {ThemeColor::bg_with_alpha(40), {255, 255, 255, 40}, {66, 66, 66, 40}},
      {ThemeColor::bg_lerp_shadow(0.5f), {127, 127, 127, 177}, {160, 160, 160, 177}},  // alpha blends too
      {ThemeColor::bg_lerp_shadow_with_alpha(0.5f, 40), {127, 127, 127, 40}, {160, 160, 160, 40}},
      {ThemeColor::shadow(), {0, 0, 0, 100}, {255, 255, 255, 100}},
      {ThemeColor::primary(), {25, 118, 210, 255}, {2, 119, 189, 255}},
      {ThemeColor::primary_lerp_fg(-1.0f), {50, 236, 255, 255}, {0, 0, 123, 255}},
      {ThemeColor::error(), {176, 0, 32, 255}, {224, 40, 32, 255}},
      {ThemeColor::last_bg(), {255, 255, 255, 255}, {0, 0, 0, 255}},
      {ThemeColor::bg_lerp_fg(0.25f), {191, 191, 191, 255}, {113, 113, 113, 255}},
      {ThemeColor::last_bg_lerp_fg(0.25f), {191, 191, 191, 255}, {63, 63, 63, 255}},
      {ThemeColor::pair({1, 2, 3, 4}, {5, 6, 7, 8}), {1, 2, 3, 4}, {5, 6, 7, 8}},
      {ThemeColor::val({9, 8, 7, 6}), {9, 8, 7, 6}, {9, 8, 7, 6}},
  };
  // Resolving against a theme passed directly keeps the context lookup out of this test.
  const UiTheme light = UiTheme::of(ThemeType::Light), dark = UiTheme::of(ThemeType::Dark);
  for (const Case& c : cases) {
    EXPECT_EQ(c.color.resolve(light), c.light) << debug_text(c.color);
    EXPECT_EQ(c.color.resolve(dark), c.dark) << debug_text(c.color);
  }
}

// The fields no ThemeColor variant reaches, read straight from both palettes.
TEST(UiTheme, PalettesHoldTheirShadesSelectionScrollbarAndRadius) {
  struct Case {
    ThemeType ty;
    Color pri_dark, pri_light, text_selection;
  };
  const Case cases[] = {
      {ThemeType::Light, {13, 71, 161, 255}, {227, 242, 253, 255}, {105, 165, 225, 180}},
      // The dark palette keeps its light tint in pri_dark and its dark shade in pri_light.
      {ThemeType::Dark, {225, 245, 254, 255}, {1, 87, 155, 255}, {24, 100, 145, 180}},
  };
  for (const Case& c : cases) {
    const UiTheme t = UiTheme::of(c.ty);
    // Both palettes run through the same checks, so the trace names the one that failed.
    SCOPED_TRACE(debug_text(c.ty));
    EXPECT_EQ(t.pri_dark, c.pri_dark);
    EXPECT_EQ(t.pri_light, c.pri_light);
    EXPECT_EQ(t.text_selection, c.text_selection);
    EXPECT_EQ(t.scrollbar, (ScrollbarStyle{{0, 0, 0, 128}, {128, 128, 128, 32}, 5.0f, 32.0f}));
    EXPECT_EQ(t.radius, (BorderRadius{3, 3, 3, 3}));
  }
}

// The same pair is resolved before, during and after a pushed Dark theme, which shows that the
// innermost theme decides and that truncating to the mark brings the root theme back.
TEST(ThemeColor, ResolvesAgainstTheInnermostTheme) {
  // Val needs no theme at all.
  UiContextMeta empty{UiContextMeta::NoRootTheme{}};
  EXPECT_EQ(ThemeColor::val({9, 8, 7, 6}).resolve(empty), (Color{9, 8, 7, 6}));

  UiContextMeta meta;  // the root theme is Light
  const ThemeColor pair = ThemeColor::pair({1, 1, 1, 255}, {2, 2, 2, 255});
  EXPECT_EQ(pair.resolve(meta), (Color{1, 1, 1, 255}));
  size_t mark = meta.push_log_len();
  UiTheme copy = UiTheme::of(ThemeType::Dark);
  // A primary colour found in neither built-in palette proves that the provided copy is read, not
  // a fresh Dark palette.
  copy.pri_color = Color{3, 3, 3, 255};
  meta.provide(copy);
  EXPECT_EQ(pair.resolve(meta), (Color{2, 2, 2, 255}));
  EXPECT_EQ(ThemeColor::primary().resolve(meta), (Color{3, 3, 3, 255}));
  meta.truncate_provided(mark);
  EXPECT_EQ(pair.resolve(meta), (Color{1, 1, 1, 255}));
}

// EXPECT_DEATH runs the statement in a child process and matches its error output against a
// regular expression, hence the escaped parentheses. The message is part of the checked behaviour.
TEST(ThemeColorDeathTest, ThemeVariantWithoutAThemeStops) {
  UiContextMeta meta{UiContextMeta::NoRootTheme{}};
  EXPECT_DEATH(ThemeColor::fg().resolve(meta), "called `Option::unwrap\\(\\)` on a `None` value");
}

// Whole factors keep their decimal point (1.0, not 1), and a variant with two payload values
// prints the factor before the alpha.
TEST(ThemeColor, DebugText) {
  struct Case {
    ThemeColor color;
    const char* want;
  };
  const Case cases[] = {
      {ThemeColor::fg(), "Fg"},
      {ThemeColor::fg_with_alpha(40), "FgWithAlpha(40)"},
      {ThemeColor::bg_lerp_fg(1.0f), "BgLerpFg(1.0)"},
      {ThemeColor::bg_lerp_shadow_with_alpha(0.5f, 40), "BgLerpShadowWithAlpha(0.5, 40)"},
      {ThemeColor::pair({1, 2, 3, 4}, {5, 6, 7, 8}),
       "Pair([Color { r: 1, g: 2, b: 3, a: 4 }, Color { r: 5, g: 6, b: 7, a: 8 }])"},
      {ThemeColor::val({0, 0, 0, 255}), "Val(Color { r: 0, g: 0, b: 0, a: 255 })"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(c.color), c.want);
  EXPECT_EQ(debug_text(ThemeType::Dark), "Dark");
}

}  // namespace
}  // namespace kgui
