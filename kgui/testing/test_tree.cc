/*
 * Assembles an app, a window and a widget view by hand, links them as a registered window, and
 * drives the tree walks on the result. Member order matters in the constructor: root_ and ctx_
 * refer into the view, so it has to be built before them. Each walk method holds the view's lock
 * for its whole call while StatusManager or the frame cycle works on the root.
 */
#include "kgui/testing/test_tree.h"

#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_view/frame_cycle.h"
#include "kgui/ui/ui_view/view_root.h"

namespace kgui::testing {
namespace {

constexpr WindowId kWindowId = 1;

std::shared_ptr<UiView> make_view(uint32_t width, uint32_t height, float scale, TreeRoot kind) {
  std::unique_ptr<UiWidget> root;
  if (kind == TreeRoot::ViewRoot) {
    root = std::make_unique<ViewRoot>(std::make_shared<TestWidget>("root"));
  } else {
    root = std::make_unique<TestWidget>("root");
  }
  return std::make_shared<UiView>(std::move(root), std::make_unique<UiContext>(width, height, scale));
}

TestWidget& test_widget_of(UiView& view) {
  auto v = view.lock.lock();
  // Layer 0 is the widget that make_view wrapped; without a ViewRoot the root itself is the
  // TestWidget.
  if (ViewRoot* vr = view_root_of(*v)) return *vr->layers[0].widget->as_any().downcast<TestWidget>();
  return *v->root->as_any().downcast<TestWidget>();
}

}  // namespace

TestTree::TestTree(uint32_t width, uint32_t height, float scale, TreeRoot kind)
    : app(std::make_shared<AppShared>("en-US", nullptr, std::make_unique<AppEventsFake>())),
      window(std::make_shared<WindowState>(kWindowId)),
      view(make_view(width, height, scale, kind)),
      root_(test_widget_of(*view)),
      ctx_(*view->lock.lock()->ctx) {
  {
    // The inner scope releases the window's lock before the app state's lock is taken below.
    auto w = window->lock.lock();
    w->view = view;
    w->root = view->root_id;
  }
  app->state.lock()->windows.emplace(kWindowId, window);
}

TestTree::~TestTree() {
  // Undoes the registration from the outside in: the app's window table, the window's hold on the
  // view, then this object's own. Unless a test kept a copy, the view ends here, while app, window
  // and sink still exist.
  app->state.lock()->windows.clear();
  window->lock.lock()->view.reset();
  view.reset();
}

ViewRoot* TestTree::view_root() {
  auto v = view->lock.lock();
  return view_root_of(*v);
}

uint16_t TestTree::status_pass(std::optional<uint8_t> mask, bool run_updates) {
  auto v = view->lock.lock();
  return StatusManager::run_status_pass(*v->root, mask, run_updates, ctx_);
}

void TestTree::frame() {
  auto v = view->lock.lock();
  run_frame_cycle(*v, false);
}

void TestTree::broadcast(WidgetEventItem item, uint64_t time_us) {
  auto v = view->lock.lock();
  StatusManager::broadcast_event(*v->root, ctx_, std::move(item), time_us);
}

bool TestTree::dispatch_at(BoxedWidgetEvent event, float x, float y, uint16_t interest_bit) {
  auto v = view->lock.lock();
  return StatusManager::dispatch_at_point(*v->root, ctx_, std::move(event), x, y, interest_bit);
}

void TestTree::animation_frame(uint64_t now_us) {
  auto v = view->lock.lock();
  StatusManager::dispatch_animation_frames(*v->root, now_us, ctx_);
}

}  // namespace kgui::testing
