// The loop's sleep and wakes on a real X server. Each case runs its loop in a child process (the loop is made
// once per process). Needs $DISPLAY.

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

#include "kshell/event_loop/event_loop.h"
#include "klib/testing/skip_unavailable.h"

namespace kshell::loop_wake_xvfb_test {

using namespace std::chrono_literals;

// A shown window on the loop's display, made from the handler's first call.
std::shared_ptr<Window> shown_window(ActiveEventLoop& loop) {
  auto w = loop.create_window(WindowAttributes{.title = "wakes", .position = PointI{0, 0}, .inner_size = {120, 90}});
  if (!w) {
    std::fprintf(stderr, "no window: %s\n", w.error().c_str());
    std::_Exit(4);
  }
  return *w;
}

Display* display_of(const Window& window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window.sdl_window(), &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) std::_Exit(5);
  return info.info.x11.display;
}

long voluntary_switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Wakes one at a time, each waiting for the handler's call, while another thread keeps reading the loop's own
// X connection as the Vulkan driver's present thread does: it takes whatever the server sent meanwhile, wake
// messages included. Every wake must reach the handler.
class WakesWhileAnotherThreadReadsTheConnection final : public EventHandler {
 public:
  static constexpr int kWakes = 300;

  void on_resumed(ActiveEventLoop& loop) override {
    window = shown_window(loop);
    Display* display = display_of(*window);
    reader = std::thread([this, display] {
      while (!stop.load()) XSync(display, False);
    });
    std::shared_ptr<LoopWaker> waker = loop_waker;
    waking = std::thread([this, waker] {
      for (int i = 0; i < kWakes; ++i) {
        waker->wake();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (handled.load() <= i) {
          if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "wake %d never reached the handler\n", i);
            std::_Exit(6);
          }
          std::this_thread::yield();
        }
        // A pause now and then lets the loop go to sleep before the next wake.
        if (i % 8 == 0) std::this_thread::sleep_for(2ms);
      }
    });
  }
  void on_user_wake(ActiveEventLoop& loop) override {
    if (handled.fetch_add(1) + 1 == kWakes) loop.exit();
  }

  std::shared_ptr<LoopWaker> loop_waker;
  std::shared_ptr<Window> window;
  std::thread reader, waking;
  std::atomic<bool> stop{false};
  std::atomic<int> handled{0};
};

void wakes_under_x() {
  auto loop = EventLoop::create();
  if (!loop) std::_Exit(3);
  WakesWhileAnotherThreadReadsTheConnection handler;
  handler.loop_waker = loop->waker();
  loop->run(handler);
  handler.waking.join();
  handler.stop = true;
  handler.reader.join();
  std::fprintf(stderr, "woken %d times\n", handler.handled.load());
  std::_Exit(0);
}

// An idle loop sleeps: between two wakes half a second apart the main thread blocks a few times at most (a
// loop that looked at its queue every few milliseconds would block dozens of times).
class IdleBetweenTwoWakes final : public EventHandler {
 public:
  void on_resumed(ActiveEventLoop& loop) override {
    window = shown_window(loop);
    std::shared_ptr<LoopWaker> waker = loop_waker;
    waking = std::thread([waker] {
      std::this_thread::sleep_for(300ms);  // the window's own events have come and gone
      waker->wake();
      std::this_thread::sleep_for(500ms);
      waker->wake();
    });
  }
  void on_user_wake(ActiveEventLoop& loop) override {
    if (++wakes == 1) {
      at_first = voluntary_switches();
    } else {
      blocked = voluntary_switches() - at_first;
      loop.exit();
    }
  }

  std::shared_ptr<LoopWaker> loop_waker;
  std::shared_ptr<Window> window;
  std::thread waking;
  int wakes = 0;
  long at_first = 0;
  long blocked = 0;
};

void idle_under_x() {
  auto loop = EventLoop::create();
  if (!loop) std::_Exit(3);
  IdleBetweenTwoWakes handler;
  handler.loop_waker = loop->waker();
  loop->run(handler);
  handler.waking.join();
  std::fprintf(stderr, "%s\n", handler.blocked <= 5 ? "slept" : "woke on its own");
  if (handler.blocked > 5) std::fprintf(stderr, "blocked %ld times\n", handler.blocked);
  std::_Exit(0);
}

class LoopWakeXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(LoopWakeXvfb, EveryWakeArrivesWhileAnotherThreadReadsTheXConnection) {
  EXPECT_EXIT(wakes_under_x(), ::testing::ExitedWithCode(0), "woken 300 times\n");
}

TEST_F(LoopWakeXvfb, AnIdleLoopSleepsUntilItIsWoken) {
  EXPECT_EXIT(idle_under_x(), ::testing::ExitedWithCode(0), "slept\n");
}

}  // namespace kshell::loop_wake_xvfb_test
