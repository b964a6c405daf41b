// The loop's input times through the real X server: a press, a move and a release made within a few
// milliseconds, whose press is handled by a slow handler, keep their own times, and the slow handler sees the
// release waiting. Runs in a child process on
// an X display of its own (the loop is made once per process, and a click on the shared display could land
// in another test's window); needs Xvfb and xdotool for the server's test input.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kshell/event_loop/event_loop.h"
#include "kshell/event_loop/input_time.h"
#include "kshell/testing/private_x_display.h"

namespace kshell::input_time_xvfb_test {

using Clock = std::chrono::steady_clock;

// Presses, moves and releases the button in the window once it shows; the press handler then takes 600 ms, as
// a long frame would.
class SlowPressHandler final : public EventHandler {
 public:
  void on_user_wake(ActiveEventLoop&) override {}
  void on_resumed(ActiveEventLoop& loop) override {
    auto w = loop.create_window(WindowAttributes{
        .title = "input time", .position = PointI{0, 0}, .inner_size = {200, 200}, .decorations = false});
    if (!w) {
      std::fprintf(stderr, "no window: %s\n", w.error().c_str());
      return loop.exit();
    }
    window = *w;
    started = Clock::now();
  }
  void on_window_event(ActiveEventLoop& loop, WindowId, WindowEvent&& event) override {
    if (Clock::now() - started > std::chrono::seconds(60)) loop.exit();
    if (std::holds_alternative<wev::RedrawRequested>(event) && !clicking) {
      clicking = true;
      std::thread([display = std::string(std::getenv("DISPLAY"))] {
        const std::string line =
            "DISPLAY=" + display + " timeout 30 xdotool mousemove 100 100 mousedown 1 mousemove 120 100 mouseup 1";
        (void)std::system(line.c_str());
      }).detach();
    }
    const Clock::time_point made = Clock::now() - std::chrono::microseconds(current_input_age_us());
    if (std::holds_alternative<wev::CursorMoved>(event) && press_made != Clock::time_point{}) {
      if (move_made == Clock::time_point{}) move_made = made;
      return;
    }
    const auto* m = std::get_if<wev::MouseInput>(&event);
    if (m == nullptr || m->button != 1) return;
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
  Clock::time_point started, press_made, move_made, release_made;
  bool clicking = false;
  bool release_waiting = false;
};

// The child's verdict: exit code 0 and "kept apart" when the times hold, another code and the reason otherwise.
void click_on_own_display() {
  kshell::testing::PrivateXDisplay display;
  if (!display.ok()) std::_Exit(5);
  ::setenv("DISPLAY", display.name().c_str(), 1);
  auto loop = EventLoop::create();
  if (!loop) {
    std::fprintf(stderr, "no loop: %s\n", EventLoop::init_error().c_str());
    std::_Exit(3);
  }
  SlowPressHandler handler;
  loop->run(handler);
  handler.window.reset();
  if (handler.release_made == Clock::time_point{}) {
    std::fprintf(stderr, "no click arrived\n");
    std::_Exit(4);
  }
  // The move and the release were handled 600 ms after the press; made a few milliseconds after it, or in the
  // same millisecond when a busy X server took the requests at once. Each time is known to a millisecond on two
  // clocks (the server's stamp and the local ticks it is mapped onto), and the handler reads the clock again
  // after the loop took the ticks, later still when the thread was preempted between the two; so a gap of 0 can
  // measure a little below 0. A wrong offset or sign, or a time taken when the event was handled, would be off
  // by hundreds of milliseconds.
  using std::chrono::milliseconds;
  const auto held = std::chrono::duration_cast<milliseconds>(handler.release_made - handler.press_made);
  const bool moved = handler.move_made != Clock::time_point{};
  const auto moved_after = std::chrono::duration_cast<milliseconds>(handler.move_made - handler.press_made);
  std::fprintf(stderr, "held %lld ms, moved after %lld ms, the release %s\n", static_cast<long long>(held.count()),
               moved ? static_cast<long long>(moved_after.count()) : -1LL,
               handler.release_waiting ? "waiting" : "not waiting");
  if (held.count() >= 300 || moved_after.count() >= 300) {
    std::fprintf(stderr, "the times are taken from when the events were handled\n");
  }
  const bool kept_apart = handler.release_waiting && moved && held.count() < 300 && held.count() > -50 &&
                          moved_after.count() < 300 && moved_after.count() > -50;
  std::fprintf(stderr, "%s\n", kept_apart ? "kept apart" : "the times are wrong");
  std::_Exit(kept_apart ? 0 : 6);
}

TEST(InputTimeXvfb, ASlowPressHandlerKeepsThePressMoveAndReleaseApartByTheirOwnTimes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(click_on_own_display(), ::testing::ExitedWithCode(0), "kept apart\n");
}

}  // namespace kshell::input_time_xvfb_test
