#include "kgui/testing/window_under_x.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kgui/testing/pinned_libraries.h"

namespace kgui::testing {

WindowState& first_frame_or_exit(const std::expected<std::shared_ptr<WindowState>, std::string>& window) {
  if (!window) {
    std::fprintf(stderr, "failed: %s\n", window.error().c_str());
    std::exit(2);
  }
  WindowState& state = **window;
  for (int i = 0; i < 1000 && state.lock.lock()->last_frame_start == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pin_loaded_libraries();
  return state;
}

}  // namespace kgui::testing
