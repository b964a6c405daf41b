/*
 * Runs work inline on the main thread, and wraps it in a posted closure elsewhere.
 */
#include "kgui/app_event/run_on_main.h"

namespace kgui {

void run_or_post_on_main(std::move_only_function<void()> f) {
  if (is_main_thread()) {
    f();
    return;
  }
  post_app_event(ev::RunOnApp{[f = std::move(f)](kshell::ActiveEventLoop&, AppShared&) mutable { f(); }});
}

}  // namespace kgui
