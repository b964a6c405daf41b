#include "kgui/testing/window_under_x.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <SDL.h>

#include "kgui/app/exit_callbacks.h"
#include "kgui/app/post_app_event.h"
#include "kgui/testing/pinned_libraries.h"
#include "kshell/window/window.h"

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

bool take_keyboard_focus(WindowState& state) {
  std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
  for (int i = 0; i < 100; ++i) {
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

PrivateXDisplay::PrivateXDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb",   "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
                        "tcp",    "-noreset",   nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process, up to the exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(fds[0]);
    ::execvp("Xvfb", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c = 0;
  // Xvfb writes the display's number once it accepts connections.
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (pid <= 0) return;
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

PrivateXDisplay::~PrivateXDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

void run_app_on_own_display(std::shared_ptr<App> app) {
  PrivateXDisplay display;
  if (!display.ok()) std::exit(5);
  block_sigint();
  start_app(std::move(app), {});
  std::exit(0);
}

}  // namespace kgui::testing
