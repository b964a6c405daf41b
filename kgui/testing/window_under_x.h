#pragma once

// first_frame_or_exit: for window tests that run in a child process under Xvfb. Waits (at most 5 s) until the
// window made by create_window_gpu drew its first frame, so that its hit rectangles exist, and pins the loaded
// libraries through the exit (pinned_libraries.h). A window that could not be made ends the process with
// code 2, its error printed as "failed: <error>".
//
//   WindowState& state = kgui::testing::first_frame_or_exit(create_window_gpu(app, params));

#include <expected>
#include <memory>
#include <string>

#include "kgui/app/window_state.h"

namespace kgui::testing {

WindowState& first_frame_or_exit(const std::expected<std::shared_ptr<WindowState>, std::string>& window);

}  // namespace kgui::testing
