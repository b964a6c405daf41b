#include "kgui/ui/ui_widgets/ui_dialogs/dialog_frame.h"

#include <gtest/gtest.h>

#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {
namespace {

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

void set_window(UiContextMeta& m, float w, float h) {
  m.viewport_width = w;
  m.viewport_height = h;
}

TEST(DialogFrame, WidthRules) {
  struct Case {
    const char* name;
    float window;
    float divisor, floor;
    Rect expected;
  };
  const Case cases[] = {
      // 360 wide: margin 6; Wide min(360, min(354, max(480, 276.9))) = 354 at 3; Narrow 240 at 60.
      {"360 Wide", 360, 1.3f, 480, {3, 0, 357, 584}},
      {"360 Narrow", 360, 2.0f, 240, {60, 0, 300, 584}},
      // 1000 wide: margin 16; 769.2 at 115.4, both rounded.
      {"1000 Wide", 1000, 1.3f, 480, {115, 0, 884, 584}},
      {"1000 Narrow", 1000, 2.0f, 240, {250, 0, 750, 584}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextMeta m;
    set_window(m, c.window, 600);
    EXPECT_EQ(dialog_width_rect(Rect{0, 0, c.window, 600}, m, c.divisor, c.floor), c.expected);
  }
  // A rectangle reaching past the window is clamped into it first; one given right to left is normalised.
  UiContextMeta m;
  set_window(m, 1000, 600);
  EXPECT_EQ(dialog_width_rect(Rect{1200, 700, -200, -50}, m, 1.3f, 480), (Rect{115, 0, 884, 584}));
}

TEST(DialogFrame, CloseButtonSquareFloatsBesideTheCardAndStaysInside) {
  const Rect visible{0, 0, 1000, 600};
  // Room around: 12 right of and 12 above the card's top-right corner.
  EXPECT_EQ(close_button_rect(Rect{200, 200, 700, 400}, visible), (Rect{712, 164, 736, 188}));
  // A card near the top right: pulled 12 inside both edges.
  EXPECT_EQ(close_button_rect(Rect{500, 10, 990, 300}, visible), (Rect{964, 12, 988, 36}));
  // A card wider than the window on the left: never left of 12.
  EXPECT_EQ(close_button_rect(Rect{-50, 300, -20, 400}, visible), (Rect{12, 264, 36, 288}));
}

TEST(DialogFrame, OuterMarginFollowsMaskCloseAndTheWindowWidth) {
  EXPECT_EQ(dialog_outer_padding(false, 479), (BoxInsets{8, 0, 8, 0}));
  EXPECT_EQ(dialog_outer_padding(true, 479), (BoxInsets{8, 12, 8, 12}));
  EXPECT_EQ(dialog_outer_padding(false, 480), (BoxInsets{8, 12, 8, 12}));
}

TEST(DialogFrame, SpecsShareTheHandleAndOptionsReplaceTheirFields) {
  auto [ref, spec] = DialogSpec::new_spec();
  EXPECT_EQ(spec.node, ref.node);
  ASSERT_TRUE(spec.feedback && spec.on_closed);
  klib::DataNotifier<bool>(*spec.feedback).set(true);
  EXPECT_TRUE(ref.feedback.is_set()) << "one notifier behind both";
  EXPECT_EQ(spec.card_padding, (BoxInsets{6, 6, 6, 6}));
  EXPECT_EQ(spec.width_rule, DialogWidthRule::Wide);
  EXPECT_TRUE(spec.mask_close);

  spec.buttons = UiWidgetBox();
  DialogOptions o;
  o.mask_close = false;
  o.close_btn = true;
  o.on_close = [](const UiDialogRef&) {};
  DialogSpec s = DialogSpec::from_options(std::move(o), std::move(spec));
  EXPECT_TRUE(s.title && s.content);
  EXPECT_TRUE(s.buttons) << "the base's buttons stay without buttons in the options";
  EXPECT_FALSE(s.mask_close);
  EXPECT_TRUE(s.close_btn);
  EXPECT_TRUE(s.on_close);
  EXPECT_EQ(s.node, ref.node);
}

}  // namespace
}  // namespace kgui
