#include "kgui/testing/window_events.h"

#include "kgui/app/event_loop.h"

namespace kgui::testing {

void inject(TestTree& tree, kshell::WindowEvent event) {
  std::shared_ptr<WindowInput> input = window_input(*tree.window);
  if (!input->native_stand_in) {
    input->native_stand_in = NativeWindowAnswers{.key_window = true, .scale = tree.ctx().meta.window_scale};
  }
  kshell::ActiveEventLoop loop;
  handle_window_event(tree.app, loop, tree.window->window_id, std::move(event));
}

void set_native(TestTree& tree, NativeWindowAnswers answers) { window_input(*tree.window)->native_stand_in = answers; }

}  // namespace kgui::testing
