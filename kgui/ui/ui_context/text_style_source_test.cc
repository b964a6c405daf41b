/*
 * Checks how text style sources layer their own values over the theme. Each test builds a fresh
 * UiContextMeta, whose starting theme is Light, and reads effective values through it; two of them
 * push or replace the theme part-way to show that a source keeps no copy of it.
 */
#include "kgui/ui/ui_context/text_style_source.h"

#include <gtest/gtest.h>

#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {
namespace {

TEST(TextStyleSource, EmptyFollowsTheThemeAndItsMeasures) {
  UiContextMeta meta;  // Light root theme
  meta.scale = 2.0f;
  UiTextStyleEmpty empty;
  EXPECT_EQ(empty.font_size(meta), 11.0f);
  // The theme's size 11 and line height ratio 1.5 give 11 x 1.5 = 16.5, and (1.5 - 1) x 0.5 x 11 =
  // 2.75 for the half leading; of these measures only font_size_px takes in the scale, 11 x 2 =
  // 22.
  EXPECT_EQ(empty.line_height(meta), 16.5f);
  EXPECT_EQ(empty.half_leading(meta), 2.75f);
  EXPECT_EQ(empty.font_size_px(meta), 22.0f);
  EXPECT_EQ(empty.valign_offset(meta, 11.0f), empty.half_leading(meta));
  EXPECT_EQ(empty.color(meta), (Color{0, 0, 0, 255}));
  EXPECT_EQ(empty.font_properties(meta), (FontProperties{FontFamily{}, FontStyle::Normal, FontWeight::Normal}));

  UiTheme tight = UiTheme::of(ThemeType::Dark);
  tight.text.line_height_ratio = 1.0f;
  tight.text.family = FontFamily{FontFamilyKind::Name, "Serif Display Condensed, a name kept on the heap"};
  meta.provide(tight);
  // A ratio of 1.0 leaves no leading, and a run as large as its line needs no centring, so the
  // offset is 0.
  EXPECT_EQ(empty.valign_offset_for(meta, 14.0f, 14.0f), 0.0f);
  EXPECT_EQ(empty.color(meta), (Color{255, 255, 255, 255}));  // a pushed theme is followed at once
  EXPECT_EQ(empty.font_properties(meta).family, tight.text.family);
}

TEST(TextStyleSource, OwnValuesOverTheTheme) {
  UiContextMeta meta;
  TextStyleSC sized;
  sized.font_size_value = 20.0f;
  EXPECT_TRUE(sized.sets_font_size());
  EXPECT_FALSE(sized.sets_color());
  EXPECT_EQ(sized.line_height(meta), 30.0f);
  EXPECT_EQ(sized.color(meta), (Color{0, 0, 0, 255}));

  TextStyleSCWA centred;
  centred.align_value = TextAlign::Center;
  EXPECT_FALSE(centred.sets_font_weight());
  EXPECT_EQ(centred.font_weight(meta), FontWeight::Normal);
  EXPECT_EQ(centred.align(meta), TextAlign::Center);
}

TEST(TextStyleSource, PairTakesTheColourFromItsThemeColourPart) {
  UiContextMeta meta;
  auto scwa = std::make_shared<TextStyleSCWA>();
  scwa->color_value = Color{1, 2, 3, 255};
  scwa->font_size_value = 15.0f;
  scwa->font_weight_value = FontWeight::Bold;
  // The colour part comes first, so its primary colour wins over the shared style's (1, 2, 3);
  // size and weight fall through to the second part, and alignment, set by neither, to the theme.
  TextStylePair<TextStyleUiColor, SharedTextStyle> pair(TextStyleUiColor(ThemeColor::primary()), SharedTextStyle(scwa));
  EXPECT_EQ(pair.color(meta), (Color{25, 118, 210, 255}));
  EXPECT_EQ(pair.font_size(meta), 15.0f);
  EXPECT_EQ(pair.font_weight(meta), FontWeight::Bold);
  EXPECT_FALSE(pair.sets_align());
  EXPECT_EQ(pair.align(meta), TextAlign::Start);
}

TEST(TextStyleSource, ComputedColoursAreValuesResolvedOnEveryRead) {
  UiContextMeta meta;
  TextStyleUiColor primary(ThemeColor::primary());
  TextStyleUiColor error(ThemeColor::error());
  Color first = primary.color(meta);
  Color second = error.color(meta);
  // An earlier answer is not overwritten by a later resolution.
  EXPECT_EQ(first, (Color{25, 118, 210, 255}));
  EXPECT_EQ(second, (Color{176, 0, 32, 255}));
  meta.replace_root_theme(UiTheme::of(ThemeType::Dark));
  EXPECT_EQ(primary.color(meta), (Color{2, 119, 189, 255}));
}

}  // namespace
}  // namespace kgui
