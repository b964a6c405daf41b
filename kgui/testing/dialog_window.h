#pragma once
// A test window for dialogs: the top layer's dialog once a show's post arrived, its buttons, events sent to
// it, and a dialog task waited for while the dialog's posts are delivered. Animations are off; the window's
// timers run out when the stage ends.
//
//   kgui::testing::DialogWindow s;
//   UiDialogRef ref = show_widget_dialog(std::move(w), s.tree.root().node);
//   Dialog& d = s.wait_dialog();
//   s.send(escape_event());
//   s.click(*s.buttons().at(0));   // a mouse click on the first button

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"
#include "klib/task/task.h"
#include "klib/testing/eventually.h"

namespace kgui::testing {

// A window (with a view root, or without one: no dialog can attach) in which dialogs are shown, and the one
// on its top layer.
struct DialogWindow {
  ManualUiClock clock{1'000'000};
  TestTree tree;
  explicit DialogWindow(TreeRoot root = TreeRoot::ViewRoot) : tree(800, 600, 1, root) {
    tree.ctx().meta.provide(UiAnimations{.enabled = false});
    tree.status_pass();  // links the root widget to the view root, which the dialog's push looks for
  }
  ~DialogWindow() {
    clock.advance(10'000'000);
    clock.timer_pass();
    tree.deliver();
  }
  Dialog* dialog() {
    ViewRoot* vr = tree.view_root();
    if (!vr || vr->top_layer.rows.items.empty()) return nullptr;
    return vr->top_layer.rows.items.front()->as_any().downcast<Dialog>();
  }
  // Delivers posts until the dialog is on the top layer and drawn.
  Dialog& wait_dialog() {
    EXPECT_TRUE(klib::testing::eventually([&] {
      tree.deliver();
      return dialog() != nullptr;
    }));
    tree.status_pass();
    tree.frame();
    if (!dialog()) throw std::runtime_error("no dialog");
    return *dialog();
  }
  std::vector<ButtonRaw<ButtonOnClick>*> buttons() { return widgets_of_type<ButtonRaw<ButtonOnClick>>(*dialog()); }
  // A mouse click at the middle of `w` (one of the dialog's buttons, say) through the window.
  void click(UiWidget& w) { ASSERT_TRUE(click_middle(tree, w.ui_node())); }
  void send(BoxedWidgetEvent e) {
    std::vector<UiWidget*> none;
    AncestorsOver ancestors(none, 0, [](UiWidget* w) -> UiWidget& { return *w; });
    dialog()->on_event(std::move(e), ancestors, tree.ctx());
  }
  // Waits for `task` while delivering what the dialog posts.
  template <class T>
  T finish(klib::Task<T> task) {
    EXPECT_TRUE(klib::testing::eventually([&] {
      tree.deliver();
      return task.is_finished();
    }));
    return klib::AppRuntime::block_on(std::move(task));
  }
};

inline BoxedWidgetEvent escape_event() {
  auto key = std::make_shared<KeyboardEvent>();
  key->physical = PhysicalKey::from_code(KeyCode::Escape);
  return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Key>(std::move(key))};
}

}  // namespace kgui::testing
