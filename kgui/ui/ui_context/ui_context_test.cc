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
  EXPECT_DEATH(meta.truncate_provided(2), "range end index 2 out of range for slice of length 1");
}

TEST(UiContextMeta, SiblingSeesTheOuterThemeAgainAndTheRootIsReplacedInPlace) {
  UiContextMeta meta;
  EXPECT_EQ(meta.get<UiTheme>(), UiTheme::of(ThemeType::Light));
  size_t mark = meta.push_log_len();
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
  EXPECT_TRUE(meta.any_value<SelRegionOnLayer>(on_layer_2));
  EXPECT_EQ(meta.get<SelRegionOnLayer>(), (SelRegionOnLayer{5, 1}));

  // A marker owns no storage: every provide hands out the same instance.
  meta.provide(IsAnyWgSelecting{});
  const IsAnyWgSelecting* first = &meta.get<IsAnyWgSelecting>();
  meta.provide(IsAnyWgSelecting{});
  EXPECT_EQ(&meta.get<IsAnyWgSelecting>(), first);
  meta.truncate_provided(0);
  EXPECT_EQ(meta.find<IsAnyWgSelecting>(), nullptr);
}

TEST(UiContextMeta, DerivedScopesPushOnlyWhenTheyChangeSomething) {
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
    outer.text.family = FontFamily{FontFamilyKind::Name, "A family name long enough to live on the heap"};
    meta.provide(outer);

    size_t before = meta.push_log_len();
    meta.push_min_font_13();
    EXPECT_EQ(meta.push_log_len(), before + c.min_font_pushes) << c.size;
    UiTheme want = outer;
    if (c.min_font_pushes) want.text.font_size = 13.0f;
    if (!std::isnan(c.size)) EXPECT_EQ(meta.get<UiTheme>(), want) << c.size;

    before = meta.push_log_len();
    meta.push_bold_text();
    EXPECT_EQ(meta.push_log_len(), before + c.bold_pushes) << c.size;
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
  EXPECT_EQ(meta.push_log_len(), 3u);
  std::string text = title.debug_text();
  EXPECT_EQ(text.rfind("UiBoxed { v: kgui::TitleTheme(0x", 0), 0u) << text;
}

TEST(UiContextMetaDeathTest, MissingValuesStop) {
  UiContextMeta meta;
  EXPECT_DEATH(meta.get<Tint>(), "called `Option::unwrap\\(\\)` on a `None` value");
  UiContextMeta empty{UiContextMeta::NoRootTheme{}};
  EXPECT_DEATH(empty.replace_root_theme(UiTheme::of(ThemeType::Dark)), "index out of bounds");
  EXPECT_DEATH(empty.push_bold_text(), "called `Option::unwrap");
}

TEST(UiContextData, HitTestSearchesTopLayerThenLastLayerRowAndRectFirst) {
  UiContextData ctx(200, 200, 1);
  auto node = [](uint16_t interest) {
    UiNode n = UiNode::create();
    n.add_interest(interest);
    return n;
  };
  UiNode layer0_row0 = node(1), layer0_row1 = node(1), layer1_first = node(1), layer1_last = node(1),
         top = node(1), keys_only = node(0x10), other_bit = node(0x200);
  Rect all{0, 0, 100, 100};
  ctx.register_hit_rect(layer0_row1, 0, 1, all);
  ctx.register_hit_rect(layer0_row0, 0, 0, all);
  ctx.register_hit_rect(layer1_first, 1, 0, all);
  ctx.register_hit_rect(layer1_last, 1, 0, all);
  ctx.register_hit_rect(other_bit, 1, 0, all);
  ctx.register_hit_rect(top, kTopLayer, 0, Rect{0, 0, 10, 10});
  ctx.register_hit_rect(keys_only, kTopLayer, 0, all);

  EXPECT_EQ(ctx.hit_test(5, 5, 1), top);
  // Outside the top layer's rectangle, and edges are half-open.
  EXPECT_EQ(ctx.hit_test(10, 5, 1), layer1_last);
  EXPECT_EQ(ctx.hit_test(50, 50, 0x200), other_bit);
  // Resuming after a node passes over everything up to its first rectangle.
  EXPECT_EQ(ctx.hit_test(50, 50, 1, layer1_last.id()), layer1_first);
  EXPECT_EQ(ctx.hit_test(50, 50, 1, layer1_first.id()), layer0_row1);
  EXPECT_EQ(ctx.hit_test(50, 50, 1, layer0_row1.id()), layer0_row0);
  EXPECT_FALSE(ctx.hit_test(50, 50, 1, layer0_row0.id()));
  EXPECT_FALSE(ctx.hit_test(150, 50, 1));

  // Rectangles are clipped to the viewport; a new cycle forgets them.
  ctx.register_hit_rect(top, kTopLayer, 0, Rect{190, 0, 300, 10});
  EXPECT_FALSE(ctx.hit_test(250, 5, 1));
  EXPECT_EQ(ctx.hit_test(195, 5, 1), top);
  uint16_t cycle = ctx.meta.place_counter;
  ctx.begin_cycle();
  EXPECT_EQ(ctx.meta.place_counter, static_cast<uint16_t>(cycle + 1));
  EXPECT_FALSE(ctx.hit_test(5, 5, 1));
}

}  // namespace
}  // namespace kgui
