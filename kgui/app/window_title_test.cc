#include "kgui/app/window_title.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "kgui/app/window_state.h"
#include "kgui/testing/x_child.h"
#include "kshell/window/window.h"

namespace kgui {
namespace {

TEST(WindowTitle, SetOnTheNativeWindowOrFalseWithoutOne) {
  EXPECT_FALSE(set_window_title_job("none", std::make_shared<WindowState>(1)));
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  kgui::testing::expect_under_x([](kgui::testing::ChildChecks& check) {
    auto made = kshell::Window::create({.title = "before", .inner_size = {120, 80}});
    check(made.has_value(), "a window is made");
    if (!made) return;
    std::shared_ptr<kshell::Window> window = std::move(*made);
    auto state = std::make_shared<WindowState>(2);
    state->lock.lock()->native_window = window;
    check(set_window_title_job("Knockrow - títle", state), "the job reports the native window");
    check(window->title() == "Knockrow - títle", "the native title is the job's");
    state->lock.lock()->native_window.reset();
    check(!set_window_title_job("gone", state), "false once the native window left the state");
    check(window->title() == "Knockrow - títle", "and the title is left alone");
  });
}

}  // namespace
}  // namespace kgui
