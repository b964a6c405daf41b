#include "kgui/ui/ui_widgets/ui_dialogs/dialog_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kgui/testing/dialog_window.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/layout_containers/content_width.h"
#include "kgui/ui/ui_widgets/layout_containers/relative_to.h"
#include "kgui/ui/ui_widgets/layout_containers/size_transition_box.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"

namespace kgui {
namespace {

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

// The card takes its width rule's width, not its narrow content's, centred in the room the frame gives it.
TEST(DialogFrame, TheCardTakesItsWidthRulesWidthCentred) {
  for (DialogWidthRule rule : {DialogWidthRule::Wide, DialogWidthRule::Narrow}) {
    const bool wide = rule == DialogWidthRule::Wide;
    SCOPED_TRACE(wide ? "Wide" : "Narrow");
    DialogWindow s;
    auto [ref, spec] = DialogSpec::new_spec();
    spec.content = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{100, 40}, {}});
    spec.width_rule = rule;
    show_dialog(std::move(spec), s.tree.root().node);
    Dialog& d = s.wait_dialog();
    s.tree.status_pass();
    s.tree.frame();
    const Rect card = widgets_of_type<Card>(d).at(0)->st.widget.st.rect;
    RelativeBox& box = *widgets_of_type<RelativeBox>(d).at(0);
    const Rect room = box.ui_node().cell().rect.reactive;
    const float avail = room.right - room.left;
    // The room is at least 760 of the 800-wide window; its margin 16.
    ASSERT_GT(avail, 740);
    const float want = std::round(wide ? std::max(480.0f, avail / 1.3f) : std::max(240.0f, avail / 2));
    EXPECT_EQ(card.right - card.left, want);
    EXPECT_NEAR(card.left - room.left, room.right - card.right, 1) << "centred";
  }
}

// The card stands in the middle of the window, whatever its height: it used to sit at the top, measured in the
// top layer's row without a height, where nothing can be centred.
TEST(DialogFrame, TheCardStandsInTheMiddleOfTheWindow) {
  for (float body : {40.0f, 300.0f}) {
    SCOPED_TRACE(body);
    DialogWindow s;
    auto [ref, spec] = DialogSpec::new_spec();
    spec.content = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, body}, {}});
    show_dialog(std::move(spec), s.tree.root().node);
    Dialog& d = s.wait_dialog();
    s.tree.frame();
    const Rect card = widgets_of_type<Card>(d).at(0)->st.widget.st.rect;
    EXPECT_GT(card.bottom - card.top, body);
    EXPECT_NEAR((card.top + card.bottom) / 2, 300, 1);
    EXPECT_NEAR((card.left + card.right) / 2, 400, 1);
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

// A dialog laid out again and again (each hover or focus change lays it out) keeps its card at the height of
// its title, body and buttons, none of them scrolled. It used to lose the width rule's 16-unit margin at each
// layout until its buttons were cut off and a press at their middle went to the card.
TEST(DialogFrame, TheCardKeepsItsHeightFrameAfterFrame) {
  DialogWindow s;
  auto [ref, spec] = DialogSpec::new_spec();
  spec.title = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, 30}, {}});
  spec.content = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, 50}, {}});
  spec.buttons = UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{200, 40}, {}});
  show_dialog(std::move(spec), s.tree.root().node);
  Dialog& d = s.wait_dialog();
  const Card& card = *widgets_of_type<Card>(d).at(0);
  const float first = card.st.widget.st.rect.bottom - card.st.widget.st.rect.top;
  // 6 + 6 of card padding around the title, the body in its 3 + 3 padding and the buttons.
  EXPECT_EQ(first, 12 + 30 + 56 + 40);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    d.node.mark_dirty(true);
    s.tree.status_pass();
    s.tree.frame();
    EXPECT_EQ(card.st.widget.st.rect.bottom - card.st.widget.st.rect.top, first);
    for (ScrollBoxV* box : widgets_of_type<ScrollBoxV>(d)) EXPECT_EQ(box->max_scroll(), 0);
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

  // The 24-unit button floats 12 right of the card's right edge and 12 above its top, kept 12 inside the window.
  const Rect card = widgets_of_type<Card>(d).at(0)->st.widget.st.rect;
  const std::vector<ButtonRaw<ButtonOnClick>*> buttons = s.buttons();
  ASSERT_EQ(buttons.size(), 1u);
  const Rect at = buttons[0]->node.cell().rect.reactive;
  const float top = std::max(card.top - 36, 12.0f);
  EXPECT_EQ(at, (Rect{card.right + 12, top, card.right + 36, top + 24}));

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
