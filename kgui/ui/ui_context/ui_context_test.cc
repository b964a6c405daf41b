/*
 * Checks the scoped value store through its public calls: values are provided, looked up, and
 * popped back to a saved log length. The theme tests follow how pushed copies relate to the root
 * theme beneath them, both through the store's own derived scopes and through boxed theme closures
 * run against it. The death tests pin the messages with which broken invariants stop the program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_context/theme_scopes.h"
#include "kgui/ui/ui_context/ui_boxed.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {
namespace {

// A type local to the tests: a new store has no value of it, so the first lookup is null.
struct Tint {
  int rgb;
};
struct Width {
  float w;
};

TEST(UiContextMeta, TruncatePopsEachTypeInnermostFirst) {
  UiContextMeta meta;
  EXPECT_EQ(meta.find<Tint>(), nullptr);
  meta.provide(Tint{1});
  // The mark is 1 here. Truncating to it later pops Tint 4, Tint 3 and Width 2 in that order,
  // which leaves Tint 1 as the innermost.
  size_t mark = meta.push_log_len();
  meta.provide(Width{2});
  meta.provide(Tint{3});
  meta.provide(Tint{4});
  EXPECT_EQ(meta.find<Tint>()->rgb, 4);

  meta.truncate_provided(meta.push_log_len());  // equal to the length: nothing
  EXPECT_EQ(meta.find<Tint>()->rgb, 4);
  meta.truncate_provided(mark);
  EXPECT_EQ(meta.find<Tint>()->rgb, 1);
  EXPECT_EQ(meta.find<Width>(), nullptr);
  EXPECT_EQ(meta.push_log_len(), 1u);
}

TEST(UiContextMetaDeathTest, TruncatePastTheLogStopsTheProgram) {
  UiContextMeta meta;
  meta.provide(Tint{1});
  // The log holds one entry, not two, because the root theme is never logged; 2 is therefore the
  // smallest mark past the end.
  EXPECT_DEATH(meta.truncate_provided(2), "range end index 2 out of range for slice of length 1");
}

TEST(UiContextMeta, SiblingSeesTheOuterThemeAgainAndTheRootIsReplacedInPlace) {
  UiContextMeta meta;
  EXPECT_EQ(meta.get<UiTheme>(), UiTheme::of(ThemeType::Light));
  size_t mark = meta.push_log_len();
  // Taken by value, so that changing the colour leaves the root theme untouched.
  UiTheme child = meta.get<UiTheme>();
  child.pri_color = Color{1, 2, 3, 255};
  meta.provide(child);
  EXPECT_EQ(meta.get<UiTheme>().pri_color, (Color{1, 2, 3, 255}));

  // A new root does not reach the copy pushed above it; the next visit sees it.
  meta.replace_root_theme(UiTheme::of(ThemeType::Dark));
  EXPECT_EQ(meta.changes & kChangedTheme, kChangedTheme);
  EXPECT_EQ(meta.get<UiTheme>().ty, ThemeType::Light);
  meta.truncate_provided(mark);
  EXPECT_EQ(meta.get<UiTheme>(), UiTheme::of(ThemeType::Dark));
  EXPECT_EQ(meta.push_log_len(), 0u);
}

TEST(UiContextMeta, AnyValueScansOuterToInnerAndAnswersNoForAnUnknownType) {
  UiContextMeta meta;
  auto on_layer_2 = [](const SelRegionOnLayer& r) { return r.layer == 2; };
  EXPECT_FALSE(meta.any_value<SelRegionOnLayer>(on_layer_2));
  meta.provide(SelRegionOnLayer{2, 0});
  meta.provide(SelRegionOnLayer{5, 1});
  // The match is the outer value, hidden from `get` by the layer 5 region; a scan of the innermost
  // alone would miss it.
  EXPECT_TRUE(meta.any_value<SelRegionOnLayer>(on_layer_2));
  EXPECT_EQ(meta.get<SelRegionOnLayer>(), (SelRegionOnLayer{5, 1}));

  // A marker owns no storage: every provide hands out the same instance.
  meta.provide(IsAnyWgSelecting{});
  const IsAnyWgSelecting* first = &meta.get<IsAnyWgSelecting>();
  meta.provide(IsAnyWgSelecting{});
  EXPECT_EQ(&meta.get<IsAnyWgSelecting>(), first);
  // Pops both regions and both markers. The marker's stack stays in the map but is empty, so the
  // null below comes from the emptiness check, not from a missing key.
  meta.truncate_provided(0);
  EXPECT_EQ(meta.find<IsAnyWgSelecting>(), nullptr);
}

TEST(UiContextMeta, DerivedScopesPushOnlyWhenTheyChangeSomething) {
  // One theme to start from, and whether each derived scope is expected to push. The flags are
  // added to the log length as 0 or 1.
  struct Case {
    float size;
    FontWeight weight;
    bool min_font_pushes, bold_pushes;
  };
  const Case cases[] = {
      {11.0f, FontWeight::Normal, true, true},
      {13.0f, FontWeight::Bold, false, false},
      {15.0f, FontWeight::Black, false, true},
      {std::nanf(""), FontWeight::Normal, false, true},  // a NaN size counts as not below 13
  };
  for (const Case& c : cases) {
    UiContextMeta meta;
    UiTheme outer = UiTheme::of(ThemeType::Dark);
    outer.text.font_size = c.size;
    outer.text.font_weight = c.weight;
    // Compared again after both scopes, to show that the copies they push carry the whole string
    // along.
    outer.text.family = FontFamily{FontFamilyKind::Name, "A family name long enough to live on the heap"};
    meta.provide(outer);

    size_t before = meta.push_log_len();
    meta.push_min_font_13();
    EXPECT_EQ(meta.push_log_len(), before + c.min_font_pushes) << c.size;
    UiTheme want = outer;
    if (c.min_font_pushes) want.text.font_size = 13.0f;
    // NaN is unequal even to itself, so comparing whole themes would fail for that case.
    if (!std::isnan(c.size)) {
      EXPECT_EQ(meta.get<UiTheme>(), want) << c.size;
    }

    // Measured again, since the font scope may have pushed an entry of its own.
    before = meta.push_log_len();
    meta.push_bold_text();
    EXPECT_EQ(meta.push_log_len(), before + c.bold_pushes) << c.size;
    // Holds whether or not a copy was pushed; Black is not Bold, so that case pushes one too.
    EXPECT_EQ(meta.get<UiTheme>().text.font_weight, FontWeight::Bold);
    EXPECT_EQ(meta.get<UiTheme>().text.family, outer.text.family);
  }
}

TEST(UiContextMeta, ThemeClosures) {
  UiContextMeta meta;
  UiBoxed primary{PrimaryVariantTheme{}};
  primary(meta);
  EXPECT_EQ(meta.get<UiTheme>().pri_color, (Color{21, 101, 192, 255}));
  meta.replace_root_theme(UiTheme::of(ThemeType::Dark));
  // Pops the copy derived from Light, which would otherwise stay in effect and hide the new Dark
  // root from the second call.
  meta.truncate_provided(0);
  primary(meta);
  EXPECT_EQ(meta.get<UiTheme>().pri_color, (Color{61, 135, 217, 255}));

  UiBoxed{ToastTextTheme{ThemeColor::fg()}}(meta);  // resolved against the theme in effect: Dark's white
  const TextStyle& toast = meta.get<UiTheme>().text;
  EXPECT_EQ(toast.color, (Color{255, 255, 255, 255}));
  EXPECT_EQ(toast.font_size, 12.0f);
  EXPECT_EQ(toast.font_weight, FontWeight::Bold);
  EXPECT_EQ(meta.get<UiTheme>().pri_color, (Color{61, 135, 217, 255}));  // the rest kept

  UiBoxed title{TitleTheme{}};
  title(meta);
  EXPECT_EQ(meta.get<UiTheme>().text.font_size, 22.0f);
  // One entry for each closure run since the truncation: primary, toast and title.
  EXPECT_EQ(meta.push_log_len(), 3u);
  std::string text = title.debug_text();
  // Only the prefix is compared, as the digits after 0x are not fixed; `rfind` from position 0
  // matches at the start or not at all.
  EXPECT_EQ(text.rfind("UiBoxed { v: kgui::TitleTheme(0x", 0), 0u) << text;
}

TEST(UiContextMetaDeathTest, MissingValuesStop) {
  UiContextMeta meta;
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(meta.get<Tint>(), "called `Option::unwrap\\(\\)` on a `None` value");
  UiContextMeta empty{UiContextMeta::NoRootTheme{}};
  EXPECT_DEATH(empty.replace_root_theme(UiTheme::of(ThemeType::Dark)), "index out of bounds");
  // Deriving a scope reads the current theme through `get` first, so without one it stops there
  // instead of pushing.
  EXPECT_DEATH(empty.push_bold_text(), "called `Option::unwrap");
}

}  // namespace
}  // namespace kgui
