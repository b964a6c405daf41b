// Window events per second from SDL's queue to a widget handler: pointer moves taken by the shell's loop,
// handled by the window's input handling (queue, hit test, hover path) and answered by the widget the pointer
// entered; side by side, a bare SDL_WaitEvent/SDL_PollEvent loop in the same program handing each move to a
// function. Needs an X display (DISPLAY); the shell's loop can be made once per process, so run each alone:
//   build/kgui/kgui_bench --benchmark_filter=SdlEventsToWidget_Shell
//   build/kgui/kgui_bench --benchmark_filter=SdlEventsToWidget_BareSdl
// Every move alternates between two widgets, so each one makes the left widget leave and the other enter.
//
// Both loops run the same rounds: the loop's own thread pushes a round of moves into SDL's queue (below SDL's
// cap), then the loop takes them. `events_per_s` counts a round from its first SDL_PushEvent to its last
// handler; `taken_per_s` from the loop's first take only, without the pushes both loops share. Each figure is
// the median of the rounds (the slowest and fastest round beside the first). Pushing from a second thread while
// the loop takes events would time SDL's queue lock more than either loop: the pusher and the taker meet on it
// at every event, and the bare loop's figure swings between 0.9 and 5.4 M/s from run to run with the number of
// futex waits. A player's input is read from the X connection by the loop's own thread, with no such meeting.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kgui/app/event_loop.h"
#include "kgui/testing/test_tree.h"

namespace kgui::window_event_dispatch_bench {
namespace {

constexpr int kRoundEvents = 50'000;  // below SDL's queue cap of 65,535
constexpr int kRounds = 15;

using Clock = std::chrono::steady_clock;

bool display_ready(benchmark::State& state) {
  static bool ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
  if (!ok) state.SkipWithError("no display: set DISPLAY");
  return ok;
}

// The rounds of one loop: each pushes moves alternately over x = 50 and x = 150 into SDL's queue, then times
// the loop taking them.
class Rounds {
 public:
  explicit Rounds(benchmark::State& state) : state_(state) {}

  // Pushes the next round; false (with the benchmark's error) when SDL refuses an event.
  bool start() {
    pushed_ = Clock::now();
    for (int i = 0; i < kRoundEvents; ++i) {
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = 1;
      e.motion.x = i % 2 == 0 ? 50 : 150;
      e.motion.y = 50;
      if (SDL_PushEvent(&e) != 1) {
        state_.SkipWithError(SDL_GetError());
        return false;
      }
    }
    taken_ = Clock::now();
    return true;
  }
  // The events every round so far brings together.
  int total() const { return kRoundEvents * static_cast<int>(whole_.size() + 1); }
  // Stops the round's clocks after its last event; true when another round follows.
  bool finish() {
    const Clock::time_point end = Clock::now();
    whole_.push_back(kRoundEvents / std::chrono::duration<double>(end - pushed_).count());
    taken_only_.push_back(kRoundEvents / std::chrono::duration<double>(end - taken_).count());
    return whole_.size() < kRounds;
  }
  void report() {
    if (whole_.empty()) return;
    std::sort(whole_.begin(), whole_.end());
    std::sort(taken_only_.begin(), taken_only_.end());
    state_.counters["events_per_s"] = whole_[whole_.size() / 2];
    state_.counters["slowest"] = whole_.front();
    state_.counters["fastest"] = whole_.back();
    state_.counters["taken_per_s"] = taken_only_[taken_only_.size() / 2];
  }

 private:
  benchmark::State& state_;
  std::vector<double> whole_, taken_only_;
  Clock::time_point pushed_, taken_;
};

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
  ShellHandler(TwoPads& pads, Rounds& rounds) : pads_(pads), rounds_(rounds) {}
  void on_resumed(kshell::ActiveEventLoop& loop) override {
    if (!rounds_.start()) loop.exit();
  }
  void on_user_wake(kshell::ActiveEventLoop&) override {}
  void on_window_event(kshell::ActiveEventLoop& loop, kshell::WindowId, kshell::WindowEvent&& event) override {
    handle_window_event(pads_.tree.app, loop, pads_.tree.window->window_id, std::move(event));
    if (pads_.entered < rounds_.total()) return;
    if (!rounds_.finish() || !rounds_.start()) loop.exit();
  }

 private:
  TwoPads& pads_;
  Rounds& rounds_;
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
    Rounds rounds(state);
    ShellHandler handler(pads, rounds);
    loop->run(handler);
    rounds.report();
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
    Rounds rounds(state);
    bool more = rounds.start();
    SDL_Event e;
    while (more) {
      if (!SDL_WaitEvent(&e)) continue;
      do {
        if (e.type == SDL_MOUSEMOTION) on_bare_move(e.motion.x, entered, last_x);
        if (entered == rounds.total()) more = rounds.finish() && rounds.start();
      } while (more && SDL_PollEvent(&e));
    }
    rounds.report();
  }
}
BENCHMARK(SdlEventsToWidget_BareSdl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kgui::window_event_dispatch_bench
