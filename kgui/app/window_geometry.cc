// The window arms of the frame pipeline: a window's geometry taken from its native window into its context
// (tag 27), and its activity byte handed to the widgets (tag 28).
//
// The resize runs here, on the main thread, between frames: it takes the view's lock as a frame does, so the
// two never race for the context. The resize generation still decides which of several requests finishes.

#include "kgui/app/app_event_arms.h"
#include "kgui/app/app_shared.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_context/gpu/resize_window_context.h"
#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {

void run_arm(AppShared& app, ev::WindowGeometry&& e) {
  std::shared_ptr<WindowState> window = app.window_by_id(e.window);
  if (!window) return;
  std::shared_ptr<UiView> view;
  ResizeOutcome outcome = ResizeOutcome::Superseded;
  uint32_t generation = 0;
  {
    auto w = window->lock.lock();
    if (w->native_window) {
      auto outer = w->native_window->outer_position();
      w->outer_position = outer ? *outer : kshell::PointI{0, 0};
      w->inner_size = w->native_window->inner_size();
    }
    if (!w->view) return;
    view = w->view;
    const float scale = w->native_window ? static_cast<float>(w->native_window->scale_factor())
                                         : static_cast<float>(e.fallback_scale) / 1024.0f;
    generation = window->resize_generation.fetch_add(1) + 1;
    auto v = view->lock.lock();
    ResizeRequest request{.scale_changed = scale != v->ctx->meta.window_scale,
                          .window_scale = scale,
                          .viewport = {{0, 0}, {w->inner_size.width, w->inner_size.height}},
                          .generation = generation};
    outcome = resize_window_context(*v->ctx, window->resize_generation, w->native_window ? &w->gpu : nullptr, request);
  }
  if (outcome != ResizeOutcome::Applied) return;
  {
    auto v = view->lock.lock();
    StatusManager::broadcast_event(*v->root, *v->ctx, WidgetEventItem::make<WidgetEventKind::Resized>(),
                                   ui_clock_now());
  }
  view->root_node.mark_dirty(false);
}

void run_arm(AppShared& app, ev::WindowActivity&& e) {
  std::shared_ptr<WindowState> window = app.window_by_id(e.window);
  if (!window) return;
  std::shared_ptr<UiView> view;
  uint8_t activity = 0;
  {
    auto w = window->lock.lock();
    activity = std::exchange(w->pending_activity, 0);
    view = w->view;
  }
  if (!view) return;
  auto v = view->lock.lock();
  StatusManager::broadcast_event(*v->root, *v->ctx, WidgetEventItem::make<WidgetEventKind::WindowActivity>(activity),
                                 ui_clock_now());
}

}  // namespace kgui
