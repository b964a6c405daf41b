/*
 * Helps windowed tests wait for states that arrive asynchronously, by polling with a bounded
 * number of tries, and runs a whole app on a private X display. Failures of the setup end the
 * process with distinct exit codes, which a parent test can tell apart.
 */
#include "kgui/testing/window_under_x.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <SDL.h>

#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/pinned_libraries.h"
#include "kshell/testing/private_x_display.h"
#include "kshell/window/window.h"

namespace kgui::testing {

WindowState& first_frame_or_exit(const std::expected<std::shared_ptr<WindowState>, std::string>& window) {
  if (!window) {
    std::fprintf(stderr, "failed: %s\n", window.error().c_str());
    std::exit(2);
  }
  WindowState& state = **window;
  // The lock is taken afresh for each look and is free during the sleep, so drawing can go on.
  // Running out of tries is no error: the state is returned without a frame.
  for (int i = 0; i < 1000 && state.lock.lock()->last_frame_start == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pin_loaded_libraries();
  return state;
}

bool take_keyboard_focus(WindowState& state) {
  std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
  for (int i = 0; i < 100; ++i) {
    // Waiting for the result keeps the captured locals alive while the main thread uses them; a
    // missing result counts as unfocused.
    const bool focused = run_on_main_thread([&] {
                           if (native->has_focus()) return true;
                           if (i % 10 == 0) {
                             SDL_RaiseWindow(native->sdl_window());
                             SDL_SetWindowInputFocus(native->sdl_window());
                           }
                           return false;
                         })
                             ->wait()
                             .value_or(false);
    if (focused) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void run_app_on_own_display(std::shared_ptr<App> app) {
  kshell::testing::PrivateXDisplay display;
  if (!display.ok()) std::exit(5);
  ::setenv("DISPLAY", display.name().c_str(), 1);
  block_sigint();
  start_app(std::move(app), {});
  std::exit(0);
}

}  // namespace kgui::testing
