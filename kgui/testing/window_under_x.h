#pragma once

// first_frame_or_exit: for window tests that run in a child process under Xvfb. Waits (at most 5 s) until the
// window made by create_window_gpu drew its first frame, so that its hit rectangles exist, and pins the loaded
// libraries through the exit (pinned_libraries.h). A window that could not be made ends the process with
// code 2, its error printed as "failed: <error>".
//
//   WindowState& state = kgui::testing::first_frame_or_exit(create_window_gpu(app, params));
//
// take_keyboard_focus: raises the window and gives it the X keyboard focus, asking again every half second,
// until SDL reports the focus (at most 5 s), then waits out the window's guard against keys right after a focus
// change. False when the focus never came. Under Xvfb there is no window manager: a window never gets the
// focus by being shown or raised.
//
// run_app_on_own_display: a death test's statement for an app that types keys, clicks or moves the pointer: a
// display of its own (private_x_display.h; exit code 5 when it did not start) named by DISPLAY from then on,
// SIGINT blocked, the app run, exit code 0. Use the "threadsafe" death-test style (the child runs the test's
// body again).
//
//   EXPECT_EXIT(kgui::testing::run_app_on_own_display(std::make_shared<FieldApp>()), ExitedWithCode(0), "...");

#include <expected>
#include <memory>
#include <string>

#include "kgui/app/app_main.h"
#include "kgui/app/window_state.h"

namespace kgui::testing {

WindowState& first_frame_or_exit(const std::expected<std::shared_ptr<WindowState>, std::string>& window);

bool take_keyboard_focus(WindowState& state);

[[noreturn]] void run_app_on_own_display(std::shared_ptr<App> app);

}  // namespace kgui::testing
