#include "kgui/ui/ui_widgets/ui_dialogs/dialog_frame.h"

#include <gtest/gtest.h>

#include "kgui/testing/dialog_window.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/layout_containers/content_width.h"
#include "kgui/ui/ui_widgets/layout_containers/size_transition_box.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"

namespace kgui {
namespace {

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

using kgui::testing::DialogWindow;
using kgui::testing::widgets_of_type;

template <class T>
size_t count_of(UiWidget& root) {
  return widgets_of_type<T>(root).size();
}

TEST(DialogFrame, ShowDialogBuildsTheFrameTheSpecAsksFor) {
  struct Case {
    const char* name;
    DialogWidthRule rule;
    bool fixed_size, close_btn, with_on_close;
    size_t content_widths, size_transitions, icons;
  };
  const Case cases[] = {
      {"Wide, size changes animated", DialogWidthRule::Wide, false, false, true, 0, 1, 0},
      {"Narrow, fixed size", DialogWidthRule::Narrow, true, false, true, 0, 0, 0},
      {"Content width", DialogWidthRule::Content, false, false, true, 1, 1, 0},
      {"close button", DialogWidthRule::Wide, false, true, true, 0, 1, 1},
      {"close button asked for without on_close", DialogWidthRule::Wide, false, true, false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWindow s;
    auto [ref, spec] = DialogSpec::new_spec();
    spec.content = EmptyBox::new_widget_ref();
    spec.width_rule = c.rule;
    spec.fixed_size = c.fixed_size;
    spec.close_btn = c.close_btn;
    if (c.with_on_close) spec.on_close = [](const UiDialogRef& r) { r.close(); };
    show_dialog(std::move(spec), s.tree.root().node);
    Dialog& d = s.wait_dialog();
    EXPECT_EQ(count_of<Card>(d), 1u);
    EXPECT_EQ(count_of<ContentWidth>(d), c.content_widths);
    EXPECT_EQ(count_of<SizeTransitionBox>(d), c.size_transitions);
    EXPECT_EQ(count_of<Icon>(d), c.icons);
  }
}

// A body taller than the 600-high window: the card keeps inside the window's outer margin (8 above and below)
// either way, so with no_scroll the body is cut; in its scroll box it scrolls by what it lacks.
TEST(DialogFrame, ATallBodyScrollsInsideTheWindowUnlessNoScroll) {
  for (bool no_scroll : {false, true}) {
    SCOPED_TRACE(no_scroll ? "no_scroll" : "scrolling");
    DialogWindow s;
    auto [ref, spec] = DialogSpec::new_spec();
    spec.title = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, 30}, {}});
    spec.content = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, 2000}, {}});
    spec.buttons = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, 40}, {}});
    spec.no_scroll = no_scroll;
    show_dialog(std::move(spec), s.tree.root().node);
    Dialog& d = s.wait_dialog();
    s.tree.frame();
    const Rect card = widgets_of_type<Card>(d).at(0)->st.widget.st.rect;
    EXPECT_GE(card.top, 8);
    EXPECT_LE(card.bottom, 592);
    const std::vector<ScrollBoxV*> boxes = widgets_of_type<ScrollBoxV>(d);
    ASSERT_EQ(boxes.size(), no_scroll ? 2u : 3u);  // title and buttons always
    if (!no_scroll) {
      // The body's box lacks 2000 less what the card leaves it; title and buttons fit.
      EXPECT_EQ(boxes[0]->max_scroll(), 0);
      EXPECT_GT(boxes[1]->max_scroll(), 1400);
      EXPECT_EQ(boxes[2]->max_scroll(), 0);
    }
  }
}

TEST(DialogFrame, CloseButtonSitsBesideTheCardAndSharesOnClose) {
  DialogWindow s;
  auto [ref, spec] = DialogSpec::new_spec();
  spec.content = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, 100}, {}});
  spec.close_btn = true;
  int asked = 0;
  spec.on_close = [&asked](const UiDialogRef&) { ++asked; };
  show_dialog(std::move(spec), s.tree.root().node);
  Dialog& d = s.wait_dialog();
  s.tree.frame();

  // The button floats beside the card's top-right corner, kept 12 inside the window.
  const Rect card = widgets_of_type<Card>(d).at(0)->st.widget.st.rect;
  const std::vector<ButtonRaw<ButtonOnClick>*> buttons = s.buttons();
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->node.cell().rect.reactive, close_button_rect(card, Rect{0, 0, 800, 600}));

  // The button and Escape reach the one on_close.
  buttons[0]->props.on_click();
  s.send(kgui::testing::escape_event());
  EXPECT_EQ(asked, 2);
}

TEST(DialogFrame, AWidgetDialogShowsTheWidgetAloneAndEscapeClosesIt) {
  DialogWindow s;
  auto widget = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{50, 40}, {}});
  const UiNode shown = widget.ui_node();
  UiDialogRef ref = show_widget_dialog(std::move(widget), s.tree.root().node);
  Dialog& d = s.wait_dialog();
  ASSERT_EQ(d.children().len(), 1u);
  EXPECT_EQ(d.children().get_mut(0).ui_node(), shown);
  EXPECT_TRUE(ref.feedback.is_set());
  EXPECT_FALSE(ref.on_closed.is_set());
  s.send(kgui::testing::tap_event(5, 5));  // on the mask: no mask close
  EXPECT_FALSE(ref.on_closed.is_set());
  s.send(kgui::testing::escape_event());
  EXPECT_TRUE(ref.on_closed.is_set());
}

TEST(DialogFrame, AFrameBoxHasTheDefaultDecorationAndNoPlaceYet) {
  DialogFrameBox f = dialog_frame_box(EmptyBox::new_widget_ref());
  auto* box = f.box.as_any().downcast<StyledBoxRaw>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(debug_text(box->props.style), debug_text(BoxStyle{}));
  EXPECT_EQ(box->props.padding, BoxInsets{});
  EXPECT_FALSE(f.placed);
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
