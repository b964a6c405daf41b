/*
 * Checks the ready-made buttons against a table of expected colours, radii, paddings and borders.
 * Each case builds its button, compares the props stored in it and in its padded box, then runs
 * the widget passes and compares the resting and hovered backgrounds. Expected colours come from
 * the same theme that is provided to the context, so the table holds for whatever base colours
 * that theme has.
 */
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"

#include <gtest/gtest.h>

#include "kgui/testing/theme_probe.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"

namespace kgui::styled_buttons_test {
namespace {

using Button = ButtonRaw<ButtonOnClick>;

TEST(StyledButtons, Defaults) {
  UiContextData ctx(400, 300, 1);
  UiTheme theme = ctx.meta.get<UiTheme>();
  // The plain and icon cases derive their fill from this colour, so a button that used the base
  // background instead would fail them.
  theme.last_bg = Color{10, 20, 30, 255};  // distinct from the base background
  ctx.meta.provide(theme);
  // An absent colour turns into {1, 1, 1, 1}, so a missing optional shows as a colour mismatch and
  // is not dereferenced.
  auto resolve = [&](const std::optional<ThemeColor>& c) { return c ? c->resolve(theme) : Color{1, 1, 1, 1}; };
  const Color white{255, 255, 255, 255};
  const BoxInsets themed_pad{4, 5, 4, 5};
  struct Case {
    const char* name;
    // A function, so that each button is built inside the loop with content of its own, which is
    // moved into it.
    std::function<UiWidgetBox()> make;
    Color bg, fg;
    float radius;
    BoxInsets padding;
    std::optional<Color> border;  // the border colour, at rest and hovered
    bool hover_changes_bg;
  };
  auto content = [] { return EmptyBox::new_widget_ref(); };
  const Case cases[] = {
      {"primary", [&] { return styled_button(ButtonStyleKind::Primary, content(), {}); }, theme.pri_color, white, 3,
       themed_pad, std::nullopt, true},
      {"warn", [&] { return styled_button(ButtonStyleKind::Warn, content(), {}); }, Color{251, 192, 45, 255},
       Color{0, 0, 0, 255}, 3, themed_pad, std::nullopt, true},
      {"danger", [&] { return styled_button(ButtonStyleKind::Danger, content(), {}); }, theme.error_color, white, 3,
       themed_pad, std::nullopt, true},
      {"plain", [&] { return PlainButtonRaw::make(content(), {}).boxed(); },
       Color::lerp(theme.last_bg, theme.base_color.fg, 0.1f), theme.base_color.fg, 3, themed_pad, std::nullopt, true},
      {"icon without bg or padding", [&] { return IconButtonRaw::make({.child = content(), .radius = 65536}).boxed(); },
       theme.last_bg, theme.base_color.fg, 65536, BoxInsets{3, 3, 3, 3}, std::nullopt, true},
      {"outlined without a colour",
       [&] { return themed_button<ButtonOnClick>(std::nullopt, std::nullopt, {.child = content(), .outline = true}); },
       theme.base_color.bg, theme.base_color.fg, 3, themed_pad, theme.base_color.fg, false},
      {"outlined in red, own radius and padding",
       [&] {
         // The white foreground passed here must not come through: the case expects the theme's
         // foreground, as outlining ignores `fg`.
         return themed_button<ButtonOnClick>(
             ThemeColor::val({200, 0, 0, 255}), ThemeColor::val(white),
             {.radius = 8, .child = content(), .padding = BoxInsets{1, 2, 3, 4}, .outline = true});
       },
       theme.base_color.bg, theme.base_color.fg, 8, BoxInsets{1, 2, 3, 4}, Color{200, 0, 0, 255}, false},
  };
  for (const Case& c : cases) {
    UiWidgetBox box = c.make();
    Button* b = box.as_any().downcast<Button>();
    // A failed ASSERT leaves the whole test, so later cases do not run; going on would dereference
    // null.
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(resolve(b->props.bg), c.bg) << c.name;
    EXPECT_EQ(resolve(b->props.fg), c.fg) << c.name;
    EXPECT_EQ(b->props.border_radius, c.radius) << c.name;
    auto* face = b->props.child.as_any().downcast<StyledBoxRaw>();
    ASSERT_NE(face, nullptr) << c.name;
    EXPECT_EQ(face->props.padding, c.padding) << c.name;
    EXPECT_EQ(face->props.style.bg.resolve(theme), Color{}) << c.name << ": the face paints nothing";
    EXPECT_EQ(b->props.border_style.has_value(), c.border.has_value()) << c.name;
    if (c.border) {
      EXPECT_EQ(b->props.border_style->width, 1) << c.name;
      EXPECT_EQ(b->props.border_style->color.resolve(theme), *c.border) << c.name;
      EXPECT_EQ(b->props.border_style->color_hovered.resolve(theme), *c.border) << c.name;
    }
    kgui::testing::run_passes(*b, Rect{0, 0, 80, 30}, ctx);
    // The range holds the resting colour first and the hovered one second; an equal pair means
    // that hovering leaves the background alone.
    EXPECT_EQ(b->st.bg_range.first != b->st.bg_range.second, c.hover_changes_bg) << c.name;
    if (c.hover_changes_bg) {
      // The blend goes toward the theme's foreground, not the button's own: warn has black text
      // but still moves toward `base_color.fg`.
      EXPECT_EQ(b->st.bg_range.second, Color::lerp(b->st.bg_range.first, theme.base_color.fg, 0.1f)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kgui::styled_buttons_test
