#include "kgui/app/frame_pipeline.h"

#include <algorithm>

#include "kgui/app/app_event_arms.h"
#include "kgui/app/frame_timing.h"
#include "kgui/app/pointer_dispatch.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"
#include "kgui/ui/ui_view/frame_cycle.h"
#include "kgui/ui/ui_view/view_root.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

using S = UiNodeStatus;

constexpr uint8_t kLoopMask = S::DIRTY | S::TREE_CHANGED | S::UPDATE_REQUEST;

// What the frame routines read of a window at their start.
struct WindowFrame {
  std::shared_ptr<WindowState> window;
  std::shared_ptr<UiView> view;
  uint64_t interval = 0;
  uint64_t last_frame_start = 0;
  bool occluded = false;
  bool can_present = false;
  bool full_frame_pending = false;
};

// The window whose root is `root`, with its view; no locks are held on return.
std::optional<WindowFrame> find_frame_window(AppShared& app, NodeIdentity root) {
  std::shared_ptr<WindowState> window = app.window_by_root(root);
  if (!window) return std::nullopt;
  auto w = window->lock.lock();
  if (!w->view) return std::nullopt;
  WindowFrame f{window,
                w->view,
                w->frame_interval_us,
                w->last_frame_start,
                w->occluded,
                w->native_window != nullptr || w->frame_target != nullptr,
                w->frame_pending};
  return f;
}

// True while a frame started less than two thirds of an interval ago.
bool too_soon(const WindowFrame& f, uint64_t now) { return now < f.last_frame_start + (2 * f.interval) / 3; }

// Presentation retries in a row before the window waits for its next request.
constexpr uint32_t kMaxFrameRetries = 3;

// The one retry rule of a skipped frame, whatever skipped it (a target without a usable texture, a resize,
// three frames on the GPU, whose completion asks again): the n-th retry in a row comes n intervals later, up
// to three; a presented frame starts the count again. Safe from any thread, and after the window is gone.
std::function<void()> counted_retry(std::shared_ptr<std::atomic<uint32_t>> retries, NodeIdentity root,
                                    uint64_t interval) {
  return [retries = std::move(retries), root, interval] {
    uint32_t n = retries->load();
    do {
      if (n >= kMaxFrameRetries) return;
    } while (!retries->compare_exchange_weak(n, n + 1));
    schedule_frame_timers(root, (n + 1) * interval);
  };
}

// A frame target handed in (a test's offscreen window) with the pipeline's retry rule in place of its own.
class RetriedTarget final : public FrameTarget {
 public:
  RetriedTarget(FrameTarget& target, std::function<void()> retry) : target_(target), retry_(std::move(retry)) {}
  kgpu::Result<AcquiredFrame> acquire() override { return target_.acquire(); }
  std::function<void()> retry() const override { return retry_; }

 private:
  FrameTarget& target_;
  std::function<void()> retry_;
};

// Presents what the view's context holds: held back by a delayed frame until a whole interval after the last
// frame start; on success the layers' stability is counted and the next start computed; a skipped frame is
// retried by `counted_retry`.
void present(const WindowFrame& f, NodeIdentity root, uint64_t now) {
  const uint64_t due = f.last_frame_start + f.interval;
  if (due > now) {
    schedule_delayed_frame(root, due - now);
    return;
  }
  {
    auto v = f.view->lock.lock();
    animation_tick_if_due(*v, f.interval, now);
  }
  bool shown = false;
  {
    auto w = f.window->lock.lock();
    std::function<void()> retry = counted_retry(w->frame_retries, root, f.interval);
    std::optional<SurfaceFrameTarget> surface;
    std::optional<RetriedTarget> given;
    FrameTarget* target = w->frame_target ? static_cast<FrameTarget*>(&given.emplace(*w->frame_target, retry))
                                          : &surface.emplace(w->gpu, retry);
    auto v = f.view->lock.lock();
    if (v->ctx->gpu != nullptr) shown = render_frame_to_gpu(*v->ctx, *target);
    if (shown) {
      if (ViewRoot* vr = view_root_of(*v)) vr->update_layer_stability();
    }
  }
  if (!shown) return;
  auto w = f.window->lock.lock();
  const uint64_t end = ui_clock_now();
  // The next frame is due no sooner than 2,000 µs after this one ended.
  w->last_frame_start = std::max(now, end + 2000 > f.interval ? end + 2000 - f.interval : 0);
  w->frame_retries->store(0);
}

// The post-frame bookkeeping of a status pass or a redraw, with no lock held.
void finish_frame(AppShared& app, const WindowFrame& f, NodeIdentity root, uint16_t bits, bool after_redraw) {
  if (bits & S::FOCUS_REQUEST) {
    auto v = f.view->lock.lock();
    v->focused = StatusManager::find_focused(*v->root);
  }
  FrameOutcome outcome{bits, after_redraw, view_wants_animation_frames(*f.view),
                       static_cast<bool>(f.view->root_node.cell().any_status() & S::FOCUSED)};
  if (after_frame(app, *f.window, outcome)) schedule_redraw_timer(root);
}

// The layer holding `asking` changed: it counts as unstable at the next presented frame, and when the snapshot
// covers it, it is drawn anew rather than from the snapshot.
void mark_asking_layer(AppShared& app, NodeIdentity root, const UiNode& asking) {
  std::optional<WindowFrame> f = find_frame_window(app, root);
  if (!f) return;
  std::vector<UiNode> chain;
  asking.ancestors(chain);
  if (chain.empty() || chain.back().id() != root) return;
  // The node below the root node on the chain: the layer's widget node.
  const UiNode& layer_node = chain.size() == 1 ? asking : chain[chain.size() - 2];
  auto v = f->view->lock.lock();
  ViewRoot* vr = view_root_of(*v);
  if (!vr) return;
  for (size_t i = 0; i < vr->layers.size(); ++i) {
    WidgetLayer& layer = vr->layers[i];
    if (layer.widget->ui_node() != layer_node) continue;
    layer.change_cache = true;
    if (i < vr->snapshoted_layers) layer_node.mark_dirty(false);
    return;
  }
}

}  // namespace

void schedule_redraw_timer(NodeIdentity root) {
  std::optional<TimedEvent> dropped;
  std::optional<TimedEvent> cancelled;
  auto g = UiTimer::global().lock();
  const uint64_t now = g.now();
  const uint64_t since = now > g->last_redraw_at ? now - g->last_redraw_at : 0;
  const uint64_t due = now + (since >= 10'000 ? 1'000 : 10'000);
  dropped = UiTimer::insert_frame_timer(*g, FrameTimerKey{0, root, nullptr}, TimedEvent{due, ev::Redraw{root}});
  if (!dropped) {
    auto it = g->frame_timers.find(FrameTimerKey{1, root, nullptr});
    if (it != g->frame_timers.end()) {
      cancelled.emplace(std::move(it->second));
      g->frame_timers.erase(it);
    }
  }
  g.unlock_and_wake();
}

void schedule_render_timer(NodeIdentity root) {
  auto g = UiTimer::global().lock();
  if (g->frame_timers.contains(FrameTimerKey{1, root, nullptr})) return;
  UiTimer::insert_frame_timer(*g, FrameTimerKey{1, root, nullptr},
                              TimedEvent{g.now() + 6'000, ev::RenderRefresh{root}});
  g.unlock_and_wake();
}

void redraw_window(AppShared& app, NodeIdentity root) {
  {
    auto g = UiTimer::global().lock();
    g->last_redraw_at = g.now();
  }
  PreRenderResult out = run_pre_render(app, root);
  if (!out.window) return;
  std::optional<WindowFrame> f = find_frame_window(app, root);
  if (!f) return;
  // What lies under a pointer that did not move may have changed with the layout.
  refresh_window_hover(*f->window, *f->view);
  finish_frame(app, *f, root, out.bits, true);
}

PreRenderResult run_pre_render(AppShared& app, NodeIdentity root) {
  std::optional<WindowFrame> f = find_frame_window(app, root);
  if (!f) return {};
  const uint64_t now = ui_clock_now();
  if (too_soon(*f, now)) {
    schedule_redraw_timer(root);
    return {};
  }
  uint16_t bits = 0;
  {
    auto v = f->view->lock.lock();
    UiWidget& widget = *v->root;
    UiContext& ctx = *v->ctx;
    if (ViewRoot* vr = view_root_of(*v)) vr->mark_changed_layers(ctx);
    const UiNodeCell& cell = widget.ui_node().cell();
    uint8_t mask = kLoopMask;
    for (uint32_t i = 0;; ++i) {
      const uint16_t start = cell.any_status();
      uint16_t s = start;
      if ((s & mask) == 0) {
        run_frame_cycle(*v, f->occluded);
        s = cell.any_status();
        if ((s & mask) == 0) break;
      }
      if (i >= 9) {
        if (s & mask & S::UPDATE_REQUEST) mask &= ~S::UPDATE_REQUEST;
        if (i >= 17 && (s & mask & S::DIRTY)) mask &= ~S::DIRTY;
        if (i >= kPreRenderCycleLimit) {
          KLOG_ERROR("kgui::ui::ui_view", "pre_render cycle exceed limit, changed: {} {}, update: {}",
                     (s & S::TREE_CHANGED) != 0, (s & S::DIRTY) != 0, (s & S::UPDATE_REQUEST) != 0);
          if (start & mask) run_frame_cycle(*v, f->occluded);
          break;
        }
      }
      bits |= StatusManager::run_status_pass(widget, mask, i < 9, ctx);
    }
  }
  f->window->lock.lock()->frame_pending = false;
  if (!f->occluded && f->can_present) present(*f, root, now);
  return {bits, f->window};
}

void render_only_frame(AppShared& app, NodeIdentity root) {
  std::optional<WindowFrame> f = find_frame_window(app, root);
  if (!f) return;
  {
    auto v = f->view->lock.lock();
    if (v->ctx->meta.changes & kChangedGlyphs) return;
  }
  const uint64_t now = ui_clock_now();
  if (f->full_frame_pending || (f->view->root_node.cell().any_status() & (S::DIRTY | S::TREE_CHANGED))) {
    schedule_redraw_timer(root);
  } else if (too_soon(*f, now)) {
    schedule_render_timer(root);
  } else {
    {
      auto v = f->view->lock.lock();
      if (ViewRoot* vr = view_root_of(*v)) vr->mark_changed_layers(*v->ctx);
      render_step(*v->root, *v->ctx, f->occluded);
    }
    if (!f->occluded && f->can_present) present(*f, root, now);
  }
}

void render_frame_now(AppShared& app, NodeIdentity root) {
  std::optional<WindowFrame> f = find_frame_window(app, root);
  if (!f) return;
  const uint64_t now = ui_clock_now();
  const uint16_t s = f->view->root_node.cell().any_status();
  const uint64_t since = now > f->last_frame_start ? now - f->last_frame_start : 0;
  if ((s & (S::DIRTY | S::TREE_CHANGED)) && since < 2 * f->interval) {
    schedule_redraw_timer(root);
  } else if (s & S::RENDER_NOW) {
    schedule_render_timer(root);
  } else if (!f->occluded && f->can_present) {
    present(*f, root, now);
  }
}

void status_pass_window(AppShared& app, const std::shared_ptr<WindowState>& window,
                        const std::shared_ptr<UiView>& view) {
  uint16_t bits;
  {
    auto v = view->lock.lock();
    bits = StatusManager::run_status_pass(*v->root, std::nullopt, true, *v->ctx);
  }
  WindowFrame f{window, view};
  finish_frame(app, f, view->root_id, bits, false);
}

void animation_tick_if_due(UiView::Data& view, uint64_t frame_interval_us, uint64_t now) {
  const UiNodeCell& cell = view.root->ui_node().cell();
  if (!(cell.any_interest() & UiNodeInterest::ANIMATION_FRAMES)) return;
  const uint64_t since = now > view.last_animation_tick ? now - view.last_animation_tick : 0;
  if (since < frame_interval_us) return;
  view.last_animation_tick = now;
  StatusManager::dispatch_animation_frames(*view.root, now, *view.ctx);
  auto g = UiTimer::global().lock();
  if (g->next_tick != kTickStopped) g->next_tick = now + g->tick_interval;
}

void refresh_frame_timing(AppShared& app, bool skip_one, WindowId id) {
  std::vector<NodeIdentity> roots;
  {
    auto s = app.state.lock();
    for (auto& [wid, w] : s->windows) {
      if (skip_one && wid == id) continue;
      update_frame_interval(*w);
      auto wl = w->lock.lock();
      if (wl->view) roots.push_back(wl->view->root_id);
    }
  }
  for (NodeIdentity root : roots) schedule_redraw_timer(root);
}

// The frame pipeline's event kinds.
void run_arm(AppShared& app, ev::RefreshFrameTiming&& e) { refresh_frame_timing(app, true, e.window); }
void run_arm(AppShared& app, ev::Redraw&& e) { redraw_window(app, e.root); }
void run_arm(AppShared&, ev::ScheduleRender&& e) { schedule_render_timer(e.root); }
void run_arm(AppShared& app, ev::RenderRefresh&& e) { render_only_frame(app, e.root); }
void run_arm(AppShared& app, ev::ImmediateFrame&& e) {
  if (e.node) mark_asking_layer(app, e.root, *e.node);
  render_frame_now(app, e.root);
}

void run_arm(AppShared& app, ev::AfterFrame&& e) {
  std::optional<WindowFrame> f = find_frame_window(app, e.root);
  if (!f || !e.event) return;
  f->view->lock.lock()->deferred_events.emplace_back(std::move(*e.event));
  // A frame must come for the event to be posted again.
  if (!(f->view->root_node.cell().any_status() & (S::DIRTY | S::TREE_CHANGED))) f->view->root_node.mark_dirty(false);
}

}  // namespace kgui
