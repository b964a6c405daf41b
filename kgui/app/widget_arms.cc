// The arms of handle_app_event that run the widget core: closures on a widget (tag 4), the status pass
// (tag 13), animation ticks (tag 18), and the view's context for tags 2 and 9.

#include "kgui/app/app_event_arms.h"
#include "kgui/app/app_shared.h"
#include "kgui/app/frame_pipeline.h"
#include "kgui/app/frame_timing.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {

// Calls the closure with the widget if the walk reaches it, and otherwise with null, so the poster
// learns the outcome either way. With a widget it runs under the application, window and view
// locks.
void run_arm(AppShared& app, ev::RunOnWidget&& e) {
  if (!e.f) return;
  bool ran = false;
  if (e.target && *e.target) {
    const UiNode& target = *e.target;
    NodeIdentity top = target.root();
    auto s = app.state.lock();
    for (auto& [id, w] : s->windows) {
      auto wl = w->lock.lock();
      if (!wl->view || wl->view->root_id != top) continue;
      auto view = wl->view->lock.lock();
      // Puts the target's update into the walk that starts on the next line, without requesting a
      // frame for it.
      target.mark_update_quietly();
      ran = StatusManager::run_widget_closure(*view->root, *view->ctx, target.id(),
                                              [&](UiWidget& widget, UiWidgetAncestors& ancestors, UiContext& ctx) {
                                                WidgetCallArgs args{widget, ancestors, ctx};
                                                e.f(&args);
                                              });
      break;
    }
  }
  // By now the locks taken above are released.
  if (!ran) e.f(nullptr);
}

// Each lock lasts for one statement only, so the pass starts with neither the window nor the view
// locked.
void run_arm(AppShared& app, ev::StatusPass&& e) {
  std::shared_ptr<WindowState> window = app.window_by_root(e.root);
  if (!window) return;
  std::shared_ptr<UiView> view = window->lock.lock()->view;
  if (!view) return;
  status_pass_window(app, window, view);
}

void run_arm(AppShared& app, ev::AnimationTick&& e) {
  auto s = app.state.lock();
  for (auto& [id, w] : s->windows) {
    auto wl = w->lock.lock();
    if (!wl->view || !view_wants_animation_frames(*wl->view)) continue;
    auto v = wl->view->lock.lock();
    // Times must rise within a view: after 5, another 5 or a 4 is dropped and 6 goes through.
    // Views without interest were skipped earlier, so their last time stays as it was.
    if (e.time_us <= v->last_animation_tick) continue;
    v->last_animation_tick = e.time_us;
    StatusManager::dispatch_animation_frames(*v->root, e.time_us, *v->ctx);
  }
}

bool view_wants_animation_frames(UiView& view) {
  return view.root_node.cell().any_interest() & UiNodeInterest::ANIMATION_FRAMES;
}

// The closure is called even when the view has no context, and then receives null.
void run_on_view_context(UiView& view, std::move_only_function<void(UiContextMeta*)>& f) {
  auto v = view.lock.lock();
  f(v->ctx ? &v->ctx->meta : nullptr);
}

void or_view_context_flags(UiView& view, uint8_t flags) {
  auto v = view.lock.lock();
  // Combined with OR, so changes already recorded are kept.
  if (v->ctx) v->ctx->meta.changes |= flags;
}

}  // namespace kgui
