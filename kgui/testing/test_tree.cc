#include "kgui/testing/test_tree.h"

#include "kgui/ui/status_manager.h"

namespace kgui::testing {
namespace {

constexpr WindowId kWindowId = 1;

std::shared_ptr<UiView> make_view(uint32_t width, uint32_t height, float scale) {
  return std::make_shared<UiView>(std::make_unique<TestWidget>("root"),
                                  std::make_unique<UiContext>(width, height, scale));
}

}  // namespace

TestTree::TestTree(uint32_t width, uint32_t height, float scale)
    : app(std::make_shared<AppShared>("en-US", nullptr, std::make_unique<AppEventsFake>())),
      window(std::make_shared<WindowState>(kWindowId)),
      view(make_view(width, height, scale)),
      root_(*view->lock.lock()->root->as_any().downcast<TestWidget>()),
      ctx_(*view->lock.lock()->ctx) {
  {
    auto w = window->lock.lock();
    w->view = view;
    w->root = view->root_id;
  }
  app->state.lock()->windows.emplace(kWindowId, window);
}

TestTree::~TestTree() {
  app->state.lock()->windows.clear();
  window->lock.lock()->view.reset();
  view.reset();
}

uint16_t TestTree::status_pass(std::optional<uint8_t> mask, bool run_updates) {
  auto v = view->lock.lock();
  return StatusManager::run_status_pass(root_, mask, run_updates, ctx_);
}

void TestTree::frame(std::optional<UiLayoutInfo> limits) {
  auto v = view->lock.lock();
  begin_frame_reset(ctx_);
  root_.prepare_wrapper(ctx_);
  UiLayoutInfo l = limits.value_or(UiLayoutInfo{{0, 0}, ctx_.meta.viewport_width, ctx_.meta.viewport_height});
  UiLayoutInfo size = root_.measure_limited(l, ctx_.meta);
  Rect rect{size.pos.x, size.pos.y, size.pos.x + size.width, size.pos.y + size.height};
  RectPair laid = root_.layout_wrapper(rect, ctx_);
  root_.place_wrapper(UiWidgetRect{laid.painted, laid.taken}, ctx_);
  clear_row_clip_stacks(ctx_);
  ctx_.begin_render_step();
  StatusManager::replace_bits(root_, UiNodeStatus::LAYOUT_NOW, UiNodeStatus::RENDER_NOW);
  root_.render_wrapper(ctx_);
  StatusManager::replace_bits(root_, UiNodeStatus::RENDER_NOW, 0);
}

void TestTree::broadcast(WidgetEventItem item, uint64_t time_us) {
  auto v = view->lock.lock();
  StatusManager::broadcast_event(root_, ctx_, std::move(item), time_us);
}

bool TestTree::dispatch_at(BoxedWidgetEvent event, float x, float y, uint16_t interest_bit) {
  auto v = view->lock.lock();
  return StatusManager::dispatch_at_point(root_, ctx_, std::move(event), x, y, interest_bit);
}

void TestTree::animation_frame(uint64_t now_us) {
  auto v = view->lock.lock();
  StatusManager::dispatch_animation_frames(root_, now_us, ctx_);
}

}  // namespace kgui::testing
