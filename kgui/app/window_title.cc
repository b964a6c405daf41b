#include "kgui/app/window_title.h"

#include <vector>

#include "kgui/app/app_shared.h"
#include "kgui/app/window_state.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/run_on_main.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kshell/window/window.h"

namespace kgui {

bool set_window_title_job(std::string title, const std::shared_ptr<WindowState>& window) {
  std::shared_ptr<kshell::Window> native = window->lock.lock()->native_window;
  if (!native) return false;
  // Off the main thread the closure takes the only reference this thread holds, so it is released there.
  (void)run_on_main_and_wait([w = std::move(native), t = std::move(title)] { w->set_title(t); });
  return true;
}

namespace {

// The title resolved against the view's context; the window's lock is taken before the view's.
std::string resolved_title(const UiStr& title, const std::shared_ptr<UiView>& view) {
  if (!view) return std::string(title.resolve(UiContextMeta{}).text());
  auto v = view->lock.lock();
  return std::string(title.resolve(v->ctx->meta).text());
}

}  // namespace

void set_window_ui_title(UiStr title, const std::shared_ptr<WindowState>& window) {
  std::shared_ptr<UiView> view;
  {
    auto w = window->lock.lock();
    w->title = title;
    view = w->view;
  }
  (void)set_window_title_job(resolved_title(title, view), window);
}

void refresh_window_titles(AppShared& app) {
  std::vector<std::shared_ptr<WindowState>> windows;
  {
    auto s = app.state.lock();
    for (auto& [id, window] : s->windows) windows.push_back(window);
  }
  for (const std::shared_ptr<WindowState>& window : windows) {
    std::optional<UiStr> title;
    std::shared_ptr<UiView> view;
    {
      auto w = window->lock.lock();
      if (!w->title || !w->native_window || !w->view) continue;
      title = w->title;
      view = w->view;
    }
    (void)set_window_title_job(resolved_title(*title, view), window);
  }
}

}  // namespace kgui
