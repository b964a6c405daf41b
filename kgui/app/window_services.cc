/*
 * Applies theme, input-method, obscured-area and refresh requests to open windows. An event for a
 * single window is first resolved by root or window id and dropped when no window matches, while
 * language and refresh events visit every window that has a view. The view's context is changed
 * under its lock, and the redraw, title or timing updates that depend on it follow once that lock
 * is released. Locks nest from application to window to view.
 */
#include "kgui/app/window_services.h"

#include <cmath>
#include <limits>
#include <utility>

#include "kgui/app/app_event_arms.h"
#include "kgui/app/frame_pipeline.h"
#include "kgui/app/window_title.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "klib/taskpool/max_worker_task_pool.h"

namespace kgui {
namespace {

// NaN has to go first: it fails both range comparisons and would reach the cast. The limits are
// compared as doubles before casting because converting an out-of-range double to an integer is
// undefined. For uint32_t, -5 gives 0 and 35.2 gives 35.
template <class T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

void install_default_theme(UiView& view, bool dark) {
  {
    auto v = view.lock.lock();
    v->ctx->meta.replace_root_theme(UiTheme::of(dark ? ThemeType::Dark : ThemeType::Light));
  }
  view.root_node.mark_dirty(false);
}

// Runs `f` on the view of every window that has one, with the application, window and view locks held.
template <class F>
void for_each_view(AppShared& app, F&& f) {
  // `f` receives data that is already locked, so it must not take any of these three locks again.
  auto s = app.state.lock();
  for (auto& [id, window] : s->windows) {
    auto w = window->lock.lock();
    if (!w->view) continue;
    auto v = w->view->lock.lock();
    f(*s, *v);
  }
}

// The obscured area in the context, then `ObscuredArea` to the tree and a render.
void set_obscured_area(AppShared& app, WindowId id, std::optional<RectF> area) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  // The window's lock is a temporary that ends with this statement, so the broadcast below runs
  // without it; the copied pointer keeps the view alive.
  std::shared_ptr<UiView> view = window->lock.lock()->view;
  if (!view) return;
  {
    auto v = view->lock.lock();
    UiContextMeta& meta = v->ctx->meta;
    std::optional<Rect> given;
    Rect stored{};
    if (area) {
      given = Rect{area->x, area->y, area->x + area->width, area->y + area->height};
      // With window_scale 3 and scale 2, k is 1.5: an area at y 200 with height 100 has its bottom
      // at 300 as given and at 450 as stored.
      const float k = meta.window_scale / meta.scale;
      stored = Rect{given->left * k, given->top * k, given->right * k, given->bottom * k};
    }
    // Without an area this stores the zero rectangle. It is set before the broadcast, so widgets
    // handling the event already find the new value in the context.
    meta.bottom_overlay = stored;
    StatusManager::broadcast_event(*v->root, *v->ctx, WidgetEventItem::make<WidgetEventKind::ObscuredArea>(given),
                                   ui_clock_now());
  }
  view->root_node.schedule_render();
}

}  // namespace

void set_theme(WindowState& window, uint8_t theme) {
  std::shared_ptr<UiView> view;
  uint8_t d = 0;
  {
    auto w = window.lock.lock();
    if (theme == kThemeFollowSystem) {
      if (w->theme_pref == kThemeFollowSystem) return;
      w->theme_pref = kThemeFollowSystem;
      d = w->system_appearance;
    } else {
      // The first test matters because 2 & 1 equals 0 & 1: without it, going from following the
      // system to fixed light would count as no change.
      if (w->theme_pref != kThemeFollowSystem && (w->theme_pref & 1) == (theme & 1)) return;
      w->theme_pref = theme;
      d = theme;
    }
    // The shell has no per-window appearance to set: the installed theme is the whole of the change.
    view = w->view;
  }
  // The window's lock is already released here, and the installation takes only the view's.
  if (d <= 1 && view) install_default_theme(*view, d == 1);
}

ImeRect ime_cursor_rect(const RectF& area, float scale) {
  const double k = scale;
  return ImeRect{saturate<int32_t>(area.x * k), saturate<int32_t>(area.y * k), saturate<uint32_t>(area.width * k),
                 saturate<uint32_t>(area.height * k)};
}

void run_arm(AppShared& app, ev::ImeCursorArea&& e) {
  std::shared_ptr<WindowState> window = app.window_by_root(e.root);
  if (!window) return;
  auto w = window->lock.lock();
  if (!w->view) return;
  float scale = 1;
  {
    auto v = w->view->lock.lock();
    scale = v->ctx->meta.scale;
  }
  if (!w->native_window) return;
  // Placing the caret also switches the input method on; the flag saves repeating the call for
  // each caret move until ImeAllowed clears it.
  if (!w->ime_allowed) {
    w->native_window->set_ime_allowed(true);
    w->ime_allowed = true;
  }
  const ImeRect r = ime_cursor_rect(e.area, scale);
  w->native_window->set_ime_cursor_area(r.x, r.y, r.width, r.height);
}

void run_arm(AppShared& app, ev::ImeAllowed&& e) {
  std::shared_ptr<WindowState> window = app.window_by_root(e.root);
  if (!window) return;
  auto w = window->lock.lock();
  w->ime_allowed = e.allowed;
  // Either way the focused widget takes typed text, so text input runs (the focus leaving the window stops
  // it); with the input method off only compositions are dropped (see the header).
  if (w->native_window) w->native_window->set_ime_allowed(true);
}

void run_arm(AppShared& app, ev::LanguageChanged&&) {
  std::shared_ptr<TextLookup> lookup;
  klib::TaskEvent<std::shared_ptr<TextLookup>> changed;
  // The lookup must be in each context before the titles are refreshed, since they are resolved
  // against it.
  for_each_view(app, [&](AppShared::State& s, UiView::Data& v) {
    v.ctx->meta.changes |= kChangedLanguage;
    v.ctx->meta.text_lookup = s.text_lookup;
  });
  {
    // Copies are taken under a fresh lock, even when no window has a view, so the emit needs no
    // application lock.
    auto s = app.state.lock();
    lookup = s->text_lookup;
    changed = s->text_changed;
  }
  // Takes the application's lock itself, so it has to be called after the block above has released
  // it.
  refresh_window_titles(app);
  refresh_frame_timing(app, false, 0);
  klib::spawn_on_task_pool(
      [changed = std::move(changed), lookup = std::move(lookup)]() mutable { changed.emit(lookup); });
}

void run_arm(AppShared& app, ev::RefreshAllContexts&&) {
  // The flag is or-ed in, so changes still pending in a context, such as a language change, are
  // kept.
  for_each_view(app, [](AppShared::State&, UiView::Data& v) { v.ctx->meta.changes |= kChangedAllContexts; });
  refresh_frame_timing(app, false, 0);
}

void set_ui_scale(WindowState& window, float scale) {
  auto w = window.lock.lock();
  if (w->view) w->view->root_node.set_ui_scale(scale);
}

void run_arm(AppShared& app, ev::SetTheme&& e) {
  std::shared_ptr<WindowState> window = app.window_by_root(e.root);
  if (window) set_theme(*window, e.theme);
}

void run_arm(AppShared& app, ev::SetObscuredArea&& e) { set_obscured_area(app, e.window, e.area); }

void run_arm(AppShared& app, ev::ClearObscuredArea&& e) { set_obscured_area(app, e.window, std::nullopt); }

}  // namespace kgui
