/*
 * Carries the global cursor position from SDL to the windows that track it. A timer callback posts
 * a closure that reads the cursor on the main thread, and a reading that differs from the stored
 * one is emitted on the shared event. Each listener then posts a second closure, which looks its
 * window up by id and maps the position into that window's content. A position thus passes through
 * the application's event queue twice.
 */
#include "kgui/app/cursor_poll.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "kgui/app/pointer_dispatch.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {
namespace {

// Reads the global cursor on the main thread and reports it.
void poll_cursor() {
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  report_cursor_position(CursorPos{static_cast<double>(x), static_cast<double>(y)});
}

// Re-arms itself on the timer thread every period until stopped; each firing posts one poll.
class TimerCursorPoller final : public CursorPoller {
 public:
  TimerCursorPoller() { arm(running_); }
  void stop() override { running_->store(false); }

 private:
  // The callback holds the shared flag and not the poller, so one still pending after the poller
  // is destroyed can read it, finds false and ends the chain. The due time counts from the current
  // firing, so a late one delays the rest.
  static void arm(std::shared_ptr<std::atomic<bool>> running) {
    UiTimer& timer = UiTimer::global();
    timer.schedule_callback(timer.clock_now() + kCursorPollUs, [running]() mutable {
      if (!running->load()) return;
      post_app_event(ev::RunOnApp{[](kshell::ActiveEventLoop&, AppShared&) { poll_cursor(); }});
      arm(std::move(running));
    });
  }
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

klib::TaskEvent<CursorPos>& cursor_pos_event() {
  static auto* event = new klib::TaskEvent<CursorPos>();
  return *event;
}

void report_cursor_position(CursorPos p) {
  std::optional<CursorPos> previous;
  {
    auto last = CursorTracking::global().last_pos.lock();
    previous = std::exchange(*last, p);
  }
  if (previous && previous->x == p.x && previous->y == p.y) return;
  cursor_pos_event().emit(p);
}

CursorTrackHandle track_cursor_for(WindowId id) {
  klib::TaskEvent<CursorPos>& event = cursor_pos_event();
  klib::TaskEventCbHandle listener = event.add_listener([id](const CursorPos& p) {
    post_app_event(
        ev::RunOnApp{[p, id](kshell::ActiveEventLoop&, AppShared& app) { apply_global_cursor_pos(app, p, id); }});
  });
  // Counted in before the poller is checked: another handle dropped meanwhile then sees two
  // holders and leaves the poller running.
  CursorTrackHandle handle(event, std::move(listener));
  CursorTracking& tracking = CursorTracking::global();
  auto poller = tracking.poller.lock();
  if (!*poller) *poller = std::make_unique<TimerCursorPoller>();
  return handle;
}

void apply_global_cursor_pos(AppShared& app, CursorPos p, WindowId id) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  std::shared_ptr<UiView> view = window->lock.lock()->view;
  if (!view) return;
  WindowInput& input = window_input(*window);
  float ox = 0, oy = 0, cx = 0, cy = 0, scale = 1;
  bool over = false;
  {
    auto v = view->lock.lock();
    const UiContextMeta& meta = v->ctx->meta;
    // With scale 2.2, zoom 1.1 and inner position (220, 110), the origin is (100, 50). A cursor at
    // (440, 330) becomes (400, 300), which is (300, 250) in the content and (660, 550) in device
    // pixels.
    scale = meta.scale;
    ox = static_cast<float>(input.inner_position.x) / scale;
    oy = static_cast<float>(input.inner_position.y) / scale;
    cx = static_cast<float>(p.x) / meta.zoom;
    cy = static_cast<float>(p.y) / meta.zoom;
    const float lw = meta.viewport_width, lh = meta.viewport_height;
    // The left and top edges are inside, the right and bottom ones outside; a NaN coordinate fails
    // the comparisons.
    over = std::min(ox, ox + lw) <= cx && cx < std::max(ox, ox + lw) && std::min(oy, oy + lh) <= cy &&
           cy < std::max(oy, oy + lh);
  }
  if (!over) return;
  const PointF device{(cx - ox) * scale, (cy - oy) * scale};
  if (input.files.file_hovering) {
    (void)file_hover_at(input.files, view.get(), cx - ox, cy - oy, ui_clock_now());
  } else {
    dispatch_to_window(app, id, wev_item::CursorMoved{device});
  }
}

}  // namespace kgui
