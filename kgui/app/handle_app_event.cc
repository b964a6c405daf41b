/*
 * Dispatches one app event on its payload type. Small kinds are finished in place, the others are
 * moved into run_arm(), and lookups by root identity go through with_window_view() or the
 * application's own search. Where a kind touches the timer, that lock is released before its arm
 * runs.
 */
#include "kgui/app/handle_app_event.h"

#include "kgui/app/app_event_arms.h"
#include "kgui/app/app_shared.h"
#include "kgui/timer/ui_timer.h"

namespace kgui {
namespace {

// Joins the lambdas into one visitor. For a type that has its own lambda, overload resolution
// prefers it to the `auto&` one, which takes what is left.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Runs `found` with the view of the window whose root is `root`, holding the application and window locks
// (found windows are visited in map order, each under its own lock); returns false when none matched.
template <class F>
bool with_window_view(AppShared& app, NodeIdentity root, F&& found) {
  // A window with no view yet can have root 0, so 0 must not match.
  if (root == 0) return false;
  auto s = app.state.lock();
  for (auto& [id, w] : s->windows) {
    auto wl = w->lock.lock();
    if (wl->root == root && wl->view) {
      found(*wl->view);
      return true;
    }
  }
  return false;
}

}  // namespace

uint64_t status_pass_due(uint64_t now, uint64_t last_status_pass_at) {
  // A last pass later than `now` counts as 0 µs ago; the plain unsigned difference would wrap to a
  // huge value and choose the 1,000 µs delay.
  uint64_t since = now > last_status_pass_at ? now - last_status_pass_at : 0;
  return now + (since >= 8000 ? 1000 : 8000);
}

void handle_app_event(AppShared& app, kshell::ActiveEventLoop& loop, AppEvent event) {
  std::visit(Overloaded{
                 [&](ev::Exit&) { loop.exit(); },
                 [&](ev::RunOnApp& e) {
                   if (e.f) e.f(loop, app);
                 },
                 [&](ev::RunOnContext& e) {
                   if (!e.f) return;
                   if (!with_window_view(app, e.root, [&](UiView& view) { run_on_view_context(view, e.f); })) {
                     // with_window_view() has returned by now, so the null call runs without its
                     // locks.
                     e.f(nullptr);
                   }
                 },
                 [&](ev::RunOnWindow& e) {
                   if (!e.f) return;
                   std::shared_ptr<WindowState> w = app.window_by_root(e.root);
                   e.f(app, std::move(w));
                 },
                 [&](ev::SetContextFlags& e) {
                   with_window_view(app, e.root, [&](UiView& view) { or_view_context_flags(view, e.flags); });
                 },
                 [&](ev::RequestStatusPass& e) {
                   auto g = UiTimer::global().lock();
                   uint64_t due = status_pass_due(g.now(), g->last_status_pass_at);
                   // Keyed by 0 and the root, so a second request for a window replaces the
                   // pending one instead of queueing another pass.
                   auto replaced = UiTimer::insert_update_timer(*g, 0, e.root, TimedEvent{due, ev::StatusPass{e.root}});
                   g.unlock_and_wake();
                 },
                 [&](ev::StatusPass& e) {
                   {
                     auto g = UiTimer::global().lock();
                     // Stamped before the arm runs, so the interval is measured from the start of
                     // the pass.
                     g->last_status_pass_at = g.now();
                   }
                   run_arm(app, std::move(e));
                 },
                 [&](ev::AnimationTick& e) {
                   UiTimer::global().lock()->tick_outstanding = false;
                   run_arm(app, std::move(e));
                 },
                 [&](ev::Ignored& e) { with_window_view(app, e.root, [](UiView&) {}); },
                 [&](auto& e) { run_arm(app, std::move(e)); },
             },
             event.payload());
}

}  // namespace kgui
