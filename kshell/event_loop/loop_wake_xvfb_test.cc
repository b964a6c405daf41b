// The loop's sleep and wakes on a real X server. Each case runs its loop in a child process (the loop is made
// once per process). Needs $DISPLAY and Xvfb.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

#include "kgpu/kgpu.h"
#include "kgpu/testing/gpu_fixture.h"
#include "klib/testing/skip_unavailable.h"
#include "kshell/event_loop/event_loop.h"
#include "kshell/testing/private_x_display.h"

namespace kshell::loop_wake_xvfb_test {

using namespace std::chrono_literals;

std::shared_ptr<Window> shown_window(ActiveEventLoop& loop) {
  auto w = loop.create_window(WindowAttributes{.title = "wakes", .position = PointI{0, 0}, .inner_size = {96, 64}});
  if (!w) {
    std::fprintf(stderr, "no window: %s\n", w.error().c_str());
    std::_Exit(4);
  }
  return *w;
}

// Draws frames into the window from a thread of its own until stopped, as the toolkit's renderer does: each
// acquisition and presentation talks to the X server.
class Renderer {
 public:
  explicit Renderer(const Window& window) {
    kgpu::testing::Gpu& gpu = kgpu::testing::gpu();
    surface_ = kgpu::testing::must(gpu.instance.create_surface(window.sdl_window()));
    const kgpu::TextureFormat format = surface_.capabilities(gpu.adapter).formats.at(0);
    kgpu::testing::must(surface_.configure(
        gpu.device, {.usage = kgpu::TextureUsage::RenderAttachment, .format = format, .width = 96, .height = 64}));
    thread_ = std::thread([this] { draw_until_stopped(); });
  }
  ~Renderer() {
    stop_ = true;
    thread_.join();
  }
  int frames() const { return frames_.load(); }

 private:
  void draw_until_stopped() {
    kgpu::testing::Gpu& gpu = kgpu::testing::gpu();
    for (int i = 0; !stop_.load(); ++i) {
      auto frame = surface_.get_current_texture();
      if (!frame) continue;  // out of date: rebuilt on the next acquisition
      kgpu::CommandEncoder encoder = kgpu::testing::must(gpu.device.create_command_encoder({.label = "frame"}));
      const float shade = float(i % 2);
      encoder.begin_render_pass({.color_attachments = {{.view = kgpu::testing::must(frame->texture().create_view()),
                                                        .clear_value = {shade, shade, 1, 1}}}});
      kgpu::testing::must(gpu.queue.submit(kgpu::testing::must(encoder.finish())));
      frame->present();
      kgpu::testing::must(gpu.device.poll(kgpu::PollMode::Wait));
      ++frames_;
    }
  }

  kgpu::Surface surface_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
};

// Wakes one at a time, each waiting for the handler's call, while another thread draws into the window. Every
// wake must reach the handler: the loop sleeps without a bound, so a wake it missed would never be handled.
class WakesWhileTheWindowIsDrawn final : public EventHandler {
 public:
  static constexpr int kWakes = 300;

  explicit WakesWhileTheWindowIsDrawn(std::shared_ptr<LoopWaker> waker) : waker_(std::move(waker)) {}

  void on_resumed(ActiveEventLoop& loop) override {
    window_ = shown_window(loop);
    renderer_.emplace(*window_);
    waking_ = std::thread([this] {
      while (renderer_->frames() < 3) std::this_thread::sleep_for(1ms);
      for (int i = 0; i < kWakes; ++i) {
        waker_->wake();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (handled_.load() <= i) {
          if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "wake %d never reached the handler (%d frames drawn)\n", i, renderer_->frames());
            std::_Exit(6);
          }
          std::this_thread::sleep_for(100us);
        }
        // A pause now and then lets the loop go to sleep before the next wake.
        if (i % 4 == 0) std::this_thread::sleep_for(3ms);
      }
    });
  }
  void on_user_wake(ActiveEventLoop& loop) override {
    if (handled_.fetch_add(1) + 1 == kWakes) loop.exit();
  }
  void on_loop_exiting(ActiveEventLoop&) override {
    waking_.join();
    renderer_.reset();
    window_.reset();
  }

  int handled() const { return handled_.load(); }

 private:
  std::shared_ptr<LoopWaker> waker_;
  std::shared_ptr<Window> window_;
  std::optional<Renderer> renderer_;
  std::thread waking_;
  std::atomic<int> handled_{0};
};

void wakes_under_x() {
  auto loop = EventLoop::create();
  if (!loop) std::_Exit(3);
  WakesWhileTheWindowIsDrawn handler(loop->waker());
  loop->run(handler);
  std::fprintf(stderr, "woken %d times\n", handler.handled());
  std::_Exit(0);
}

long voluntary_switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// An idle loop sleeps: between two wakes half a second apart the main thread blocks a few times at most (a
// loop that looked at its queue every few milliseconds would block dozens of times).
class IdleBetweenTwoWakes final : public EventHandler {
 public:
  explicit IdleBetweenTwoWakes(std::shared_ptr<LoopWaker> waker) : waker_(std::move(waker)) {}

  void on_resumed(ActiveEventLoop& loop) override {
    window_ = shown_window(loop);
    waking_ = std::thread([waker = waker_] {
      std::this_thread::sleep_for(300ms);  // the window's own events have come and gone
      waker->wake();
      std::this_thread::sleep_for(500ms);
      waker->wake();
    });
  }
  void on_user_wake(ActiveEventLoop& loop) override {
    if (++wakes_ == 1) {
      at_first_ = voluntary_switches();
      return;
    }
    blocked_ = voluntary_switches() - at_first_;
    loop.exit();
  }
  void on_loop_exiting(ActiveEventLoop&) override {
    waking_.join();
    window_.reset();
  }

  long blocked() const { return blocked_; }

 private:
  std::shared_ptr<LoopWaker> waker_;
  std::shared_ptr<Window> window_;
  std::thread waking_;
  int wakes_ = 0;
  long at_first_ = 0;
  long blocked_ = 0;
};

// On a display of its own: on the shared one, other tests' windows and pointer moves send this window events,
// and each is a wake the loop rightly takes.
void idle_under_x() {
  kshell::testing::PrivateXDisplay display;
  if (!display.ok()) std::_Exit(5);
  ::setenv("DISPLAY", display.name().c_str(), 1);
  auto loop = EventLoop::create();
  if (!loop) std::_Exit(3);
  IdleBetweenTwoWakes handler(loop->waker());
  loop->run(handler);
  std::fprintf(stderr, "blocked %ld times\n%s\n", handler.blocked(), handler.blocked() <= 5 ? "slept" : "woke often");
  std::_Exit(0);
}

class LoopWakeXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(LoopWakeXvfb, EveryWakeArrivesWhileAnotherThreadDrawsTheWindow) {
  EXPECT_EXIT(wakes_under_x(), ::testing::ExitedWithCode(0), "woken 300 times\n");
}

TEST_F(LoopWakeXvfb, AnIdleLoopSleepsUntilItIsWoken) {
  EXPECT_EXIT(idle_under_x(), ::testing::ExitedWithCode(0), "slept\n");
}

}  // namespace kshell::loop_wake_xvfb_test
