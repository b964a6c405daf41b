#include "kgui/testing/x_child.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "kgui/app_event/post_app_event.h"
#include "kgui/clipboard/clipboard_holder.h"
#include "kshell/testing/private_x_display.h"

namespace kgui::testing {
namespace {

int run_under_x(const std::function<void(ChildChecks&)>& body) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "no video: %s\n", SDL_GetError());
    return 2;
  }
  install_system_clipboard();
  set_main_thread();
  ChildChecks checks;
  body(checks);
  return checks.failures() == 0 ? 0 : 1;
}

}  // namespace

void ChildChecks::operator()(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  ++failures_;
}

void expect_under_x(const std::function<void(ChildChecks&)>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The clipboard is one per display: on a display shared with other tests, another process may own it
  // (and not answer a request for its text, or answer with its own).
  EXPECT_EXIT(
      {
        kshell::testing::PrivateXDisplay display;
        if (!display.ok()) std::exit(3);
        ::setenv("DISPLAY", display.name().c_str(), 1);
        std::exit(run_under_x(body));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace kgui::testing
