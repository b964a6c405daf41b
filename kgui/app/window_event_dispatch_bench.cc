// Window events per second from SDL_PushEvent to a widget handler: pointer moves pushed into SDL's queue by a
// second thread, taken by the shell's loop, handled by the window's input handling (queue, hit test, hover
// path) and answered by the widget the pointer entered; side by side, a bare SDL_PushEvent/SDL_PollEvent loop
// in the same program handing each move to a function. Needs an X display (DISPLAY); the shell's loop can be
// made once per process, so run the first alone:
//   build/kgui/kgui_bench --benchmark_filter=SdlEventsToWidget_Shell
//   build/kgui/kgui_bench --benchmark_filter=SdlEventsToWidget_BareSdl
// Every move alternates between two widgets, so each one makes the left widget leave and the other enter.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kgui/app/event_loop.h"
#include "kgui/testing/test_tree.h"

namespace kgui::window_event_dispatch_bench {
namespace {

constexpr int kEvents = 200'000;

using Clock = std::chrono::steady_clock;

bool display_ready(benchmark::State& state) {
  static bool ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
  if (!ok) state.SkipWithError("no display: set DISPLAY");
  return ok;
}

// Pushes `kEvents` pointer moves, alternately over x = 50 and x = 150, retrying while SDL's queue is full.
void push_moves() {
  for (int i = 0; i < kEvents; ++i) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = 1;
    e.motion.x = i % 2 == 0 ? 50 : 150;
    e.motion.y = 50;
    while (SDL_PushEvent(&e) != 1) std::this_thread::yield();
  }
}

void report(benchmark::State& state, Clock::time_point start) {
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["events_per_s"] = kEvents / secs;
}

// A widget that counts the entries it is told of and places itself at its own rectangle: what a widget
// handler costs at the least, as the bare loop's function below.
class HoverPad final : public UiWidget {
 public:
  HoverPad(Rect rect, int& entered) : rect_(rect), entered_(entered) { node.add_interest(UiNodeInterest::HOVER); }
  UiNode node = UiNode::create();
  std::string debug() const override { return "HoverPad"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override { return limits; }
  void place(const UiWidgetRect&, UiContextData& ctx) override { place_self(UiWidgetRect{rect_, rect_}, ctx); }
  WidgetEventControl on_event(BoxedWidgetEvent e, UiWidgetAncestors&, UiContext&) override {
    if (auto* left = e.item.get<WidgetEventKind::HoverChange>(); left && !*left) ++entered_;
    return WidgetEventControl::proceed(std::move(e));
  }

 private:
  Rect rect_;
  int& entered_;
};

// Two side-by-side pads.
struct TwoPads {
  testing::TestTree tree{400, 100, 1};
  int entered = 0;

  TwoPads() {
    for (float x : {0.0f, 100.0f}) {
      tree.root().kids.items.push_back(UiWidgetBox::make<HoverPad>(Rect{x, 0, x + 100, 100}, entered));
    }
    tree.root().node.mark_dirty(true);
    tree.status_pass();
    tree.frame();
  }
};

class ShellHandler final : public kshell::EventHandler {
 public:
  explicit ShellHandler(TwoPads& pads) : pads_(pads) {}
  void on_user_wake(kshell::ActiveEventLoop&) override {}
  void on_window_event(kshell::ActiveEventLoop& loop, kshell::WindowId, kshell::WindowEvent event) override {
    handle_window_event(pads_.tree.app, loop, pads_.tree.window->window_id, std::move(event));
    if (pads_.entered == kEvents) loop.exit();
  }

 private:
  TwoPads& pads_;
};

void SdlEventsToWidget_Shell(benchmark::State& state) {
  if (!display_ready(state)) return;
  for (auto _ : state) {
    auto loop = kshell::EventLoop::create();
    if (!loop) {
      state.SkipWithError("the shell's loop can be made once per process: run this benchmark alone");
      return;
    }
    TwoPads pads;
    ShellHandler handler(pads);
    const Clock::time_point start = Clock::now();
    std::thread pusher(push_moves);
    loop->run(handler);
    pusher.join();
    report(state, start);
  }
}
BENCHMARK(SdlEventsToWidget_Shell)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare loop's handler: what a widget handler costs at the least.
[[gnu::noinline]] void on_bare_move(int x, int& entered, int& last_x) {
  if (x != last_x) ++entered;
  last_x = x;
}

void SdlEventsToWidget_BareSdl(benchmark::State& state) {
  if (!display_ready(state)) return;
  for (auto _ : state) {
    int entered = 0, last_x = -1;
    const Clock::time_point start = Clock::now();
    std::thread pusher(push_moves);
    SDL_Event e;
    while (entered < kEvents) {
      if (!SDL_WaitEvent(&e)) continue;
      do {
        if (e.type == SDL_MOUSEMOTION) on_bare_move(e.motion.x, entered, last_x);
      } while (SDL_PollEvent(&e));
    }
    pusher.join();
    report(state, start);
  }
}
BENCHMARK(SdlEventsToWidget_BareSdl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kgui::window_event_dispatch_bench
