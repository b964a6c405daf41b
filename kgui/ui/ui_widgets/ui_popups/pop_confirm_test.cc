/*
 * Drives a PopConfirm through a test tree and checks which callbacks an answer runs, and in what
 * order, for the anchored popup and for the dialog. ConfirmStage puts the widget at a fixed spot
 * and logs callbacks by name; a tap or click is dispatched, then status passes and frames run so
 * that the requests it left behind take effect. DialogPath adds a narrow window and a view root,
 * and polls, since a task opens the dialog and the answer comes back as a posted call. Time comes
 * from a manual clock that the tests advance, so animations end at a known step.
 */
#include "kgui/ui/ui_widgets/ui_popups/pop_confirm.h"

#include <gtest/gtest.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/test_widget.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"
#include "klib/testing/eventually.h"

namespace kgui::pop_confirm_test {
namespace {

using kgui::testing::TestTree;
using kgui::testing::TreeRoot;
using Button = ButtonRaw<ButtonOnClick>;
using kgui::testing::tap_event;

// A pop-confirm whose trigger lies at (300, 300)-(340, 320); callbacks are logged.
struct ConfirmStage {
  // Declared before the tree, so it is in place before the tree is built and is destroyed after
  // it.
  kgui::testing::ManualUiClock clock{1'000'000};
  TestTree tree;
  // Points into the widget tree, which owns the widget; it dangles once a test removes the widget
  // from the root.
  PopConfirm* pc = nullptr;
  std::vector<std::string> calls;

  explicit ConfirmStage(uint32_t width = 800, bool animations = false, TreeRoot root = TreeRoot::Widget,
                        const std::function<void(PopConfirmProps&)>& edit = {})
      : tree(width, 600, 1, root) {
    // Without a provided UiAnimations value animations count as enabled, so the animated case
    // provides nothing.
    if (!animations) tree.ctx().meta.provide(UiAnimations{.enabled = false});
    PopConfirmProps p;
    p.on_confirm = [this](PopConfirm&, UiWidgetAncestors&, UiContext&) { calls.push_back("confirm"); };
    p.on_cancel = [this](PopConfirm&, UiWidgetAncestors&, UiContext&) { calls.push_back("cancel"); };
    p.on_result = [this](PopConfirmResult r, PopConfirm&, UiWidgetAncestors&, UiContext&) {
      calls.push_back(r == PopConfirmResult::Confirm ? "result confirm" : "result cancel");
    };
    p.on_hide = [this](PopConfirm&, UiWidgetAncestors&, UiContext&) { calls.push_back("hide"); };
    // Runs after the logging callbacks are set, so a test can replace one of them and leave the
    // others logging.
    if (edit) edit(p);
    auto w = std::make_unique<PopConfirm>(std::move(p));
    pc = w.get();
    tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
        kgui::testing::FixedPlaceProps{Rect{300, 300, 340, 320}, UiWidgetBox(std::move(w))}));
    tree.root().node.mark_dirty(true);
    cycle();
  }
  ~ConfirmStage() {
    // Runs timers and posted calls that are still outstanding while the stage's members exist,
    // since the callbacks write to them.
    clock.advance(10'000'000);
    clock.timer_pass();
    tree.deliver();
  }
  void cycle() {
    // One round is not enough: a tap leaves a request, an update applies it, and a popup that has
    // finished hiding is dropped by a later update.
    for (int i = 0; i < 3; ++i) {
      tree.status_pass();
      tree.frame();
    }
  }
  void tap(float x, float y) {
    tree.dispatch_at(tap_event(x, y), x, y, UiNodeInterest::GESTURES);
    cycle();
  }
  std::vector<Button*> popup_buttons() {
    // The cases below rely on the order: index 0 is cancel, index 1 is confirm.
    if (!pc->st.popup) return {};
    return kgui::testing::widgets_of_type<Button>(pc->st.popup->props.popup);
  }
  // A mouse click at the button's middle through the window (hit test, focus), then what it posted.
  void click(Button* b) {
    ASSERT_TRUE(kgui::testing::click_middle(tree, b->ui_node()));
    tree.deliver();
    cycle();
  }
};

const std::vector<std::string> kConfirmed{"confirm", "result confirm", "hide"};
const std::vector<std::string> kCancelled{"cancel", "result cancel", "hide"};

// Runs every way of answering both without and with animations. The log must be complete as soon
// as the answer is given, and the popup's own later hide must not add a second answer to it.
TEST(PopConfirm, EachAnswerOfTheAnchoredPopupReportsOnceInOrder) {
  struct Case {
    const char* name;
    std::function<void(ConfirmStage&)> answer;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"confirm button", [](ConfirmStage& s) { s.click(s.popup_buttons().at(1)); }, kConfirmed},
      {"cancel button", [](ConfirmStage& s) { s.click(s.popup_buttons().at(0)); }, kCancelled},
      {"mask tap", [](ConfirmStage& s) { s.tap(700, 550); }, kCancelled},
      {"second trigger tap", [](ConfirmStage& s) { s.tap(320, 310); }, kCancelled},
      {"Escape",
       [](ConfirmStage& s) {
         // The key goes straight to the widget with an empty ancestor list, so this case does not
         // depend on where the focus is.
         auto key = std::make_shared<KeyboardEvent>();
         key->physical = PhysicalKey::from_code(KeyCode::Escape);
         std::vector<UiWidget*> none;
         AncestorsOver ancestors(none, 0, [](UiWidget* w) -> UiWidget& { return *w; });
         EXPECT_EQ(
             s.pc->on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Key>(key)}, ancestors, s.tree.ctx())
                 .code,
             WidgetEventCode::Stop);
         s.cycle();
       },
       kCancelled},
  };
  for (bool animations : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (animations ? ", animated" : ""));
      ConfirmStage s(800, animations);
      s.tap(320, 310);
      ASSERT_TRUE(s.pc->st.popup);
      ASSERT_EQ(s.popup_buttons().size(), 2u);
      // Ten steps of 50,000 microseconds make half a second. The buttons cannot be clicked before
      // the transition is over, because animating content is not hit and the click would land on
      // the mask.
      for (int i = 0; i < 10; ++i) {  // the show animation to its end
        s.clock.advance(50'000);
        s.tree.animation_frame(kgui::ui_clock_now());
        s.cycle();
      }
      c.answer(s);
      EXPECT_EQ(s.calls, c.expected);
      EXPECT_FALSE(s.pc->st.shown);
      if (animations) {
        // The callbacks have already run here; the popup object stays only to draw its closing
        // transition.
        EXPECT_TRUE(s.pc->st.popup) << "kept while it hides";
        for (int i = 0; i < 10; ++i) {
          s.clock.advance(50'000);
          s.tree.animation_frame(kgui::ui_clock_now());
          s.cycle();
        }
      }
      EXPECT_FALSE(s.pc->st.popup) << "dropped after its hide";
      EXPECT_EQ(s.calls, c.expected) << "nothing more";
    }
  }
}

TEST(PopConfirm, DisabledTapsPassAndPopupContentReplacesTheQuestion) {
  ConfirmStage s(800, false, TreeRoot::Widget, [](PopConfirmProps& p) { p.disabled = true; });
  std::vector<UiWidget*> none;
  AncestorsOver ancestors(none, 0, [](UiWidget* w) -> UiWidget& { return *w; });
  // Proceed rather than Stop shows that a disabled pop-confirm leaves the tap to others instead of
  // swallowing it.
  EXPECT_EQ(s.pc->on_event(tap_event(320, 310), ancestors, s.tree.ctx()).code, WidgetEventCode::Proceed);
  s.cycle();
  EXPECT_FALSE(s.pc->st.popup);

  // Declared before the stage because its builders hold references to them.
  int titles = 0, contents = 0;
  ConfirmStage custom(800, false, TreeRoot::Widget, [&](PopConfirmProps& p) {
    p.title = [&] {
      ++titles;
      return EmptyBox::new_widget_ref();
    };
    p.content = [&] {
      ++contents;
      return EmptyBox::new_widget_ref();
    };
    p.popup_content = [] { return EmptyBox::new_widget_ref(); };
  });
  custom.tap(320, 310);
  ASSERT_TRUE(custom.pc->st.popup);
  // Zero for both shows that the title and content builders are not even run when popup_content is
  // set, rather than run and discarded.
  EXPECT_EQ(titles + contents, 0);
  EXPECT_EQ(custom.popup_buttons().size(), 2u) << "the buttons are still added";
}

TEST(PopConfirm, ACallbackThatReplacesItselfKeepsTheNewOne) {
  int old_calls = 0, new_calls = 0;
  ConfirmStage s(800, false, TreeRoot::Widget, [&](PopConfirmProps& p) {
    // The callback overwrites its own field while it is running. If the old function were put back
    // afterwards, the second round would count as old_calls 2 and new_calls 0.
    p.on_cancel = [&](PopConfirm& pc, UiWidgetAncestors&, UiContext&) {
      ++old_calls;
      pc.props.on_cancel = [&](PopConfirm&, UiWidgetAncestors&, UiContext&) { ++new_calls; };
    };
  });
  // Each round opens the popup with a tap on the trigger and cancels it with a tap on the mask;
  // the first round runs the old callback, the second the new one.
  for (int i = 0; i < 2; ++i) {
    s.tap(320, 310);
    s.tap(700, 550);
  }
  EXPECT_EQ(old_calls, 1);
  EXPECT_EQ(new_calls, 1);
}

TEST(PopConfirm, Width480OpensThePopupAnd479Point9TheDialog) {
  ConfirmStage wide(480);
  wide.tap(320, 310);
  EXPECT_TRUE(wide.pc->st.popup);

  // The stage takes a whole number as its width, so it is built at 480 and the fraction is set by
  // hand. Setting it after the tap but before the status pass also shows that the width at the
  // update decides, not the width when the tap arrived.
  ConfirmStage narrow(480);
  narrow.tree.dispatch_at(tap_event(320, 310), 320, 310, UiNodeInterest::GESTURES);
  narrow.tree.ctx().meta.viewport_width = 479.9f;
  narrow.tree.status_pass();
  EXPECT_FALSE(narrow.pc->st.popup);
  EXPECT_FALSE(narrow.pc->st.shown) << "closed from its own point of view while the dialog is asked";
  // No view root here: the dialog finds no top layer, so the answer is a cancel.
  ASSERT_TRUE(klib::testing::eventually([&] {
    narrow.tree.deliver();
    return !narrow.calls.empty();
  }));
  EXPECT_EQ(narrow.calls, kCancelled);
}

// The dialog path in a 479-wide window with a view root: the dialog, its buttons and its dismissals.
struct DialogPath : ConfirmStage {
  // 479 is the largest whole width below the limit of 480, and the view root supplies the top
  // layer that the dialog is put on.
  DialogPath() : ConfirmStage(479, false, TreeRoot::ViewRoot) {
    tap(320, 310);
    EXPECT_TRUE(klib::testing::eventually([&] {
      tree.deliver();
      return dialog() != nullptr;
    }));
    // The dialog has only just been added; these frames lay it out so that its buttons have places
    // to click.
    cycle();
  }
  Dialog* dialog() {
    auto& items = tree.view_root()->top_layer.rows.items;
    // Gives null both when the top layer is empty and when its first row holds something other
    // than a Dialog.
    return items.empty() ? nullptr : items.front()->as_any().downcast<Dialog>();
  }
  // [cancel, confirm, close]
  std::vector<Button*> dialog_buttons() {
    Dialog* d = dialog();
    if (!d) return {};
    return kgui::testing::widgets_of_type<Button>(*d);
  }
  // Delivers until the pop-confirm heard an answer (or the patience ends).
  bool settle() {
    return klib::testing::eventually([&] {
      tree.deliver();
      cycle();
      return !calls.empty();
    });
  }
};

TEST(PopConfirmDialog, ButtonsAndDismissalsEachEndInOneAnswer) {
  struct Case {
    const char* name;
    std::function<void(DialogPath&)> act;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"confirm", [](DialogPath& s) { s.click(s.dialog_buttons().at(1)); }, kConfirmed},
      {"cancel", [](DialogPath& s) { s.click(s.dialog_buttons().at(0)); }, kCancelled},
      {"close button", [](DialogPath& s) { s.click(s.dialog_buttons().at(2)); }, kCancelled},
      {"click on the mask",
       [](DialogPath& s) {
         // In this 479 by 600 window the point lies by the bottom left corner, clear of the dialog
         // in the middle.
         kgui::testing::click_at(s.tree, PointF{2, 590});
       },
       kCancelled},
      {"two clicks in one frame keep the first",
       [](DialogPath& s) {
         auto buttons = s.dialog_buttons();
         // Calls both handlers directly with no delivery between them, so the second comes before
         // the first answer has been handled.
         buttons.at(1)->props.on_click();
         buttons.at(0)->props.on_click();
       },
       kConfirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogPath s;
    ASSERT_TRUE(s.dialog());
    ASSERT_EQ(s.dialog_buttons().size(), 3u);
    c.act(s);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.calls, c.expected);
    // The answer may be heard before the dialog has left the top layer, so its removal is awaited
    // separately, and the log is compared again to catch a late second answer.
    EXPECT_TRUE(klib::testing::eventually([&] {
      s.tree.deliver();
      s.cycle();
      return !s.dialog();
    })) << "closed";
    EXPECT_EQ(s.calls, c.expected) << "nothing more";
  }
}

TEST(PopConfirmDialog, APopConfirmRemovedWhileItsDialogIsOpenRunsNothing) {
  DialogPath s;
  ASSERT_TRUE(s.dialog());
  // Destroys the PopConfirm while the dialog lives on in the top layer, so pc must not be used
  // from here on.
  s.tree.root().kids.items.clear();
  s.tree.root().node.mark_dirty(true);
  s.cycle();
  s.dialog_buttons().at(1)->props.on_click();
  const bool answered = klib::testing::eventually(
      [&] {
        s.tree.deliver();
        // Waits for the posted widget call to be consumed as well as for the dialog to close;
        // checking the log earlier could pass merely because the call had not been delivered.
        return s.tree.sink.count(app_event_tag<ev::RunOnWidget>) == 0 && !s.dialog();
      },
      std::chrono::seconds(2));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(s.calls.empty());
}

}  // namespace
}  // namespace kgui::pop_confirm_test
