/*
 * Feeds window state into the shared UI timer: whether its tick runs, how short the tick interval
 * is and how it polls. After a status pass or redraw, `after_frame` restarts or stops the tick
 * when the view's wish differs, and its result tells the caller whether to schedule a redraw.
 * Activity is read from the windows first and applied to the timer afterwards, so the timer's lock
 * is not taken under theirs.
 */
#include "kgui/app/frame_timing.h"

#include "kgui/app_event/post_app_event.h"
#include "kgui/timer/ui_timer.h"

namespace kgui {

namespace {
// How long after a window change the activity is read: the window system has settled its focus by then.
constexpr uint64_t kActivityRefreshDelayUs = 5'000;
}  // namespace

void sync_animation_tick(AppShared& app) {
  bool wanted = false;
  {
    auto s = app.state.lock();
    for (auto& [id, w] : s->windows) {
      auto wl = w->lock.lock();
      if (wl->view && view_wants_animation_frames(*wl->view)) {
        wanted = true;
        break;
      }
    }
  }
  UiTimer::global().set_tick_running(wanted);
}

std::optional<uint64_t> update_frame_interval(WindowState& window) {
  std::optional<uint32_t> rate;
  auto w = window.lock.lock();
  if (!w->native_window) return std::nullopt;
  rate = w->native_window->refresh_rate_mhz();
  // An unknown or zero rate leaves the window's previous interval in force.
  if (!rate || *rate == 0) return std::nullopt;
  uint64_t interval = tick_interval_for_refresh(*rate);
  if (interval == w->frame_interval_us) return interval;
  w->frame_interval_us = interval;
  // Released first because the timer's lock is taken alone.
  w.unlock();
  UiTimer::global().lower_tick_interval(interval);
  return interval;
}

AppActivity read_app_activity(AppShared& app) {
  AppActivity a;
  auto s = app.state.lock();
  for (auto& [id, w] : s->windows) {
    auto wl = w->lock.lock();
    if (!wl->native_window) continue;
    if (wl->native_window->has_focus()) {
      a.focused = true;
      break;
    }
    if (!wl->native_window->is_minimized() && wl->native_window->is_visible()) a.active = true;
  }
  // The loop stops at a focused window without setting `active`, so focus has to imply it here.
  a.active = a.active || a.focused;
  return a;
}

void apply_app_activity(AppActivity activity) {
  auto g = UiTimer::global().lock();
  const bool medium = activity.focused || activity.active;
  if (g->poll_fast == activity.focused && g->poll_medium == medium) return;
  g->poll_fast = activity.focused;
  g->poll_medium = medium;
  if (medium) g.unlock_and_wake();
}

void schedule_activity_refresh() {
  UiTimer& timer = UiTimer::global();
  timer.schedule_callback(timer.clock_now() + kActivityRefreshDelayUs, [] {
    post_app_event(
        ev::RunOnApp{[](kshell::ActiveEventLoop&, AppShared& app) { apply_app_activity(read_app_activity(app)); }});
  });
}

bool after_frame(AppShared& app, WindowState& window, const FrameOutcome& frame) {
  if ((frame.changed & 0x3ff) == 0) return false;
  bool tick_running = UiTimer::global().lock()->next_tick != kTickStopped;
  // Must come before this window is locked below, since the sync locks the windows itself.
  if (frame.wants_animation != tick_running) sync_animation_tick(app);
  auto w = window.lock.lock();
  if ((frame.changed & 0x100) && !frame.root_focused) {
    if (w->native_window) w->native_window->set_ime_allowed(false);
    w->ime_allowed = false;
  }
  if ((frame.changed & 0x03) == 0) return false;
  // Pending after a bare status pass, which makes `render_only_frame` choose a full redraw until
  // `run_pre_render` clears it.
  w->frame_pending = !frame.rendered;
  w->last_frame_at = ui_clock_now();
  return !frame.rendered;
}

}  // namespace kgui
