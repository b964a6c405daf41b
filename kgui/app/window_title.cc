#include "kgui/app/window_title.h"

#include "kgui/app/post_app_event.h"
#include "kgui/app/run_on_main.h"
#include "kgui/app/window_state.h"
#include "kshell/window/window.h"

namespace kgui {

bool set_window_title_job(std::string title, const std::shared_ptr<WindowState>& window) {
  std::shared_ptr<kshell::Window> native = window->lock.lock()->native_window;
  if (!native) return false;
  // Off the main thread the closure takes the only reference this thread holds, so it is released there.
  (void)run_on_main_and_wait([w = std::move(native), t = std::move(title)] { w->set_title(t); });
  return true;
}

}  // namespace kgui
