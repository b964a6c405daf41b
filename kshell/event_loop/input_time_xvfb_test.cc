// The loop's input times through the real X server: a click whose press is handled by a slow handler keeps
// its press and release 12 ms apart, and the slow handler sees the release waiting. Needs $DISPLAY (the test
// command provides one) and xdotool for the server's test input.

#include <gtest/gtest.h>
#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kshell/event_loop/event_loop.h"
#include "kshell/event_loop/input_time.h"

namespace kshell::input_time_xvfb_test {

using Clock = std::chrono::steady_clock;

// Clicks into the window once it shows; the press handler then takes 600 ms, as a long frame would.
class SlowPressHandler final : public EventHandler {
 public:
  void on_user_wake(ActiveEventLoop&) override {}
  void on_resumed(ActiveEventLoop& loop) override {
    auto w = loop.create_window(WindowAttributes{.title = "input time", .position = PointI{0, 0},
                                                 .inner_size = {200, 200}, .decorations = false});
    EXPECT_TRUE(w.has_value()) << w.error();
    if (!w) return loop.exit();
    window = *w;
    started = Clock::now();
  }
  void on_window_event(ActiveEventLoop& loop, WindowId, WindowEvent event) override {
    if (Clock::now() - started > std::chrono::seconds(60)) loop.exit();
    if (std::holds_alternative<wev::RedrawRequested>(event) && !clicking) {
      clicking = true;
      std::thread([display = std::string(std::getenv("DISPLAY"))] {
        const std::string line = "DISPLAY=" + display + " timeout 30 xdotool mousemove 100 100 click 1";
        (void)std::system(line.c_str());
      }).detach();
    }
    const auto* m = std::get_if<wev::MouseInput>(&event);
    if (m == nullptr || m->button != 1) return;
    const Clock::time_point made = Clock::now() - std::chrono::microseconds(current_input_age_us());
    if (m->pressed) {
      press_made = made;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      release_waiting = pointer_release_waiting(1);
      return;
    }
    release_made = made;
    loop.exit();
  }

  std::shared_ptr<Window> window;
  Clock::time_point started, press_made, release_made;
  bool clicking = false;
  bool release_waiting = false;
};

TEST(InputTimeXvfb, ASlowPressHandlerKeepsTheClicksPressAndReleaseApartByTheirOwnTimes) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display";
  auto loop = EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << EventLoop::init_error();
  SlowPressHandler handler;
  loop->run(handler);
  ASSERT_NE(handler.release_made, Clock::time_point{}) << "no click arrived";
  EXPECT_TRUE(handler.release_waiting);
  // The release was handled 600 ms after the press; made 12 ms after it, or in the same millisecond when a busy
  // X server took both requests at once. Each time is known to a millisecond on two clocks (the server's stamp
  // and the local ticks it is mapped onto), and the handler reads the clock again after the loop took the ticks,
  // later still when the thread was preempted between the two; so a hold of 0 can measure a little below 0. A
  // wrong offset or sign would be off by hundreds of milliseconds.
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(handler.release_made - handler.press_made);
  EXPECT_LT(held.count(), 300) << "the hold is taken from when the events were handled";
  EXPECT_GT(held.count(), -50);
  handler.window.reset();
}

}  // namespace kshell::input_time_xvfb_test
