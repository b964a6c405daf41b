#include "kgui/app/window_title.h"

#include "kgui/app/post_app_event.h"
#include "kgui/app/window_state.h"
#include "kshell/window/window.h"

namespace kgui {

bool set_window_title_job(std::string title, const std::shared_ptr<WindowState>& window) {
  std::shared_ptr<kshell::Window> native = window->lock.lock()->native_window;
  if (!native) return false;
  if (is_main_thread()) {
    native->set_title(title);
    return true;
  }
  // The closure takes the only reference this thread holds, so it is released on the main thread.
  (void)run_on_main_thread([w = std::move(native), t = std::move(title)] { w->set_title(t); })->wait();
  return true;
}

}  // namespace kgui
