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
// PrivateXDisplay: a display of the test's own (an Xvfb started for it; DISPLAY names it from then on), for
// tests that type keys, click or move the pointer: on the shared display every window shown takes the keyboard
// focus (without a window manager SDL gives it itself) and tests running beside it would take each other's
// keys and clicks. Make it in the death test's statement, which only the child runs (the "threadsafe" style
// runs the test's body again in the child). The server ends with the thread that made it; ok() is false
// when it did not start.
//
//   EXPECT_EXIT({ kgui::testing::PrivateXDisplay display; start_app(...); std::exit(0); }, ...);
//
// run_app_on_own_display: that statement whole: the display (exit code 5 when it did not start), SIGINT
// blocked, the app run, exit code 0.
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

class PrivateXDisplay {
 public:
  PrivateXDisplay();
  ~PrivateXDisplay();
  PrivateXDisplay(const PrivateXDisplay&) = delete;
  PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;

  bool ok() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

}  // namespace kgui::testing
