#include "kgui/platform/window_manage/window_snapshot.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>

#include "klib/testing/skip_unavailable.h"

namespace kgui {
namespace {

std::string show(const WindRect& r) { return fmt::format("{},{} {}x{}", r.x, r.y, r.width, r.height); }

// In a child process with SDL's video on the X display (a bare Xvfb: no window manager, so no frame borders);
// prints each snapshot's content and frame rectangles.
void snapshots_under_x() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "no video: %s\n", SDL_GetError());
    std::exit(2);
  }
  SDL_Rect screen;
  SDL_GetDisplayBounds(0, &screen);
  std::fprintf(stderr, "screen %dx%d\n", screen.w, screen.h);
  auto made =
      kshell::Window::create({.title = "geometry", .position = kshell::PointI{100, 80}, .inner_size = {300, 200}});
  if (!made) std::exit(3);
  kshell::Window& w = **made;
  auto print = [&](const char* what) {
    SDL_PumpEvents();
    WindowRectStatus s = take_window_rect_snapshot(w);
    std::fprintf(stderr, "%s: max=%d inner=%s outter=%s\n", what, s.maximized, show(s.inner).c_str(),
                 show(s.outter).c_str());
  };
  print("created");
  auto status = [](WindRect inner, WindRect outter) { return WindowRectStatus{false, inner, outter}; };
  // Right edge past the display from its right half: moved to the middle.
  apply_window_rect_status(w, status({0, 0, 300, 200}, {int32_t(screen.w) - 200, 50, 300, 200}));
  print("right half");
  // Larger than the display, above and left of it: shrunk and kept inside.
  apply_window_rect_status(w, status({0, 0, 5000, 4000}, {-50, -30, 5000, 4000}));
  print("too large");
  // A frame without width is never applied.
  apply_window_rect_status(w, status({0, 0, 100, 100}, {10, 10, 0, 100}));
  print("no width");
  std::exit(0);
}

TEST(WindowSnapshot, ReadsAndFitsAWindowOnXvfb) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Xvfb's screen is 1280 x 800 in the tests (see the README): the middle is 640.
  EXPECT_EXIT(snapshots_under_x(), ::testing::ExitedWithCode(0),
              "screen 1280x800\n"
              "created: max=0 inner=100,80 300x200 outter=100,80 300x200\n"
              "right half: max=0 inner=640,50 300x200 outter=640,50 300x200\n"
              "too large: max=0 inner=0,0 1280x800 outter=0,0 1280x800\n"
              "no width: max=0 inner=0,0 1280x800 outter=0,0 1280x800\n");
}

}  // namespace
}  // namespace kgui
