#pragma once

// TestTree: a window's widget tree without a window: a TestWidget root (or a ViewRoot over one) registered as the root
// of a window in a test AppShared (so that events naming the root by identity find it), a record-only context, a fake
// event sink, and drivers for the walks a window runs.
//
//   kgui::testing::TestTree tree;                 // 800 x 600 pixels at scale 1
//   TestWidget& button = tree.root().add("button");
//   button.node.add_interest(UiNodeInterest::POINTER);
//   tree.status_pass();                           // links and attaches `button`
//   tree.frame();                                 // the five passes; registers hit rectangles
//   tree.dispatch_at({WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{5, 5})}, 5, 5,
//                    UiNodeInterest::POINTER);
//   tree.deliver();                               // runs what the tree posted through handle_app_event
//
// Every driver runs with the view locked, as the main thread does. Widgets the test holds stay valid until
// they are removed from the tree or the tree ends.

#include <cstdint>
#include <memory>
#include <optional>

#include "kgui/app/app_shared.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/test_widget.h"
#include "kgui/ui/ui_view/ui_view.h"

namespace kgui::testing {

// What the tree's view is rooted at: the TestWidget itself, or a ViewRoot whose one layer is the TestWidget.
enum class TreeRoot { Widget, ViewRoot };

class TestTree {
 public:
  explicit TestTree(uint32_t width = 800, uint32_t height = 600, float scale = 1, TreeRoot kind = TreeRoot::Widget);
  ~TestTree();
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  // Declared first: installed before any node posts, restored after the last one is gone.
  FakeAppEventSink sink;
  std::shared_ptr<AppShared> app;
  std::shared_ptr<WindowState> window;
  std::shared_ptr<UiView> view;

  // The TestWidget: the view's root, or the view root's first layer.
  TestWidget& root() { return root_; }
  // The view root, or null for a tree rooted at the TestWidget.
  ViewRoot* view_root();
  UiContext& ctx() { return ctx_; }

  // StatusManager::run_status_pass over the tree.
  uint16_t status_pass(std::optional<uint8_t> mask = std::nullopt, bool run_updates = true);
  // One frame cycle of the window (frame_cycle.h): the five passes in the viewport, LAYOUT_NOW becoming
  // RENDER_NOW after placing and cleared after rendering, the recording uploaded, the change flags cleared.
  void frame();
  void broadcast(WidgetEventItem item, uint64_t time_us = 0);
  bool dispatch_at(BoxedWidgetEvent event, float x, float y, uint16_t interest_bit);
  void animation_frame(uint64_t now_us);
  // Runs the captured events through handle_app_event.
  size_t deliver() { return sink.deliver(*app); }

 private:
  TestWidget& root_;
  UiContext& ctx_;
};

}  // namespace kgui::testing
