// Posting to the main thread: post -> handle latency (p50/p99) and throughput of AppEvents through the
// shell's loop (our queue plus one coalesced SDL wake), and of UpdaterWidgetRef::queue_update to the applied
// update (the wrapper's node asks for a frame, the main thread runs the status pass at once, without the UI
// timer's pacing of status passes), against a bare SDL_PushEvent/SDL_WaitEvent loop doing the same work in
// the same program. Needs an X display (DISPLAY); the shell's loop is made once per process, so run the two
// loop benchmarks one per process:
//   build/kgui/kgui_bench --benchmark_filter=MainThreadPost_AppEvent
//   build/kgui/kgui_bench --benchmark_filter='MainThreadPost_(UpdaterQueue|BareSdl)'
// Each benchmark runs once: a latency phase (one event in flight, 20,000 round trips) and a throughput phase
// (4 threads posting 100,000 events each as fast as they can).

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kgui/app/event_loop.h"
#include "kgui/app/handle_app_event.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"

namespace kgui::post_app_event_bench {
namespace {

constexpr int kRoundTrips = 20'000;
constexpr int kPosters = 4;
constexpr int kPostsEach = 100'000;

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the main thread records and the posters wait on.
struct Recorder {
  std::vector<int64_t> latencies;
  std::atomic<int64_t> handled{0};
  int64_t expected = 0;
  int64_t first_post = 0;
  int64_t last_handle = 0;

  void on_handled(int64_t posted_ns) {
    int64_t t = now_ns();
    if (posted_ns) latencies.push_back(t - posted_ns);
    last_handle = t;
    handled.fetch_add(1, std::memory_order_release);
  }
  void wait_handled(int64_t n) {
    while (handled.load(std::memory_order_acquire) < n) std::this_thread::yield();
  }
};

// The two phases, with `post(posted_ns)` as the only difference between the two loops.
template <class Post>
void drive(Recorder& rec, Post post) {
  for (int i = 0; i < kRoundTrips; ++i) {
    post(now_ns());
    rec.wait_handled(i + 1);
  }
  rec.first_post = now_ns();
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) post(0);
    });
  }
  for (auto& p : posters) p.join();
  rec.wait_handled(rec.expected);
}

void report(benchmark::State& state, Recorder& rec) {
  auto& l = rec.latencies;
  std::sort(l.begin(), l.end());
  state.counters["p50_us"] = double(l[l.size() / 2]) / 1000.0;
  state.counters["p99_us"] = double(l[l.size() * 99 / 100]) / 1000.0;
  double secs = double(rec.last_handle - rec.first_post) / 1e9;
  state.counters["events_per_s"] = double(kPosters * kPostsEach) / secs;
}

bool display_ready(benchmark::State& state) {
  static bool ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
  if (!ok) state.SkipWithError("no display: set DISPLAY");
  return ok;
}

class BenchHandler final : public kshell::EventHandler {
 public:
  BenchHandler(AppShared& app, LoopProxy& proxy) : app_(app), proxy_(proxy) {}
  void on_user_wake(kshell::ActiveEventLoop& loop) override {
    proxy_.drain(batch_);
    for (AppEvent& e : batch_) handle_app_event(app_, loop, std::move(e));
    batch_.clear();
  }

 private:
  AppShared& app_;
  LoopProxy& proxy_;
  std::vector<AppEvent> batch_;
};

// One run through the shell's loop: the driver thread calls `post(rec, posted_ns)`, the main thread runs the
// handler that `make_handler(app, proxy, rec)` makes.
template <class MakeHandler, class Post>
void run_through_loop(benchmark::State& state, MakeHandler make_handler, Post post) {
  if (!display_ready(state)) return;
  for (auto _ : state) {
    auto loop = kshell::EventLoop::create();
    if (!loop) {
      state.SkipWithError("the event loop can be made once per process");
      return;
    }
    auto proxy = std::make_shared<LoopProxy>(loop->waker());
    auto previous = set_app_event_sink(proxy);
    AppShared app("en-US", nullptr, nullptr);
    Recorder rec;
    rec.expected = kRoundTrips + int64_t(kPosters) * kPostsEach;
    rec.latencies.reserve(kRoundTrips + 16);
    std::thread driver([&] { drive(rec, [&](int64_t posted) { post(rec, posted); }); });
    auto handler = make_handler(app, *proxy, rec);
    loop->run(*handler);
    driver.join();
    set_app_event_sink(std::move(previous));
    report(state, rec);
  }
}

void BM_MainThreadPost_AppEvent(benchmark::State& state) {
  run_through_loop(
      state, [](AppShared& app, LoopProxy& proxy, Recorder&) { return std::make_unique<BenchHandler>(app, proxy); },
      [](Recorder& rec, int64_t posted) {
        post_app_event(ev::RunOnApp{[&rec, posted](kshell::ActiveEventLoop& l, AppShared&) {
          rec.on_handled(posted);
          if (rec.handled.load(std::memory_order_relaxed) == rec.expected) l.exit();
        }});
      });
}
BENCHMARK(BM_MainThreadPost_AppEvent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A widget that is only there to be updated.
class Leaf final : public UiWidget {
 public:
  UiNode node = UiNode::create();
  std::string debug() const override { return "Leaf"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override { return limits; }
  void place(const UiWidgetRect&, UiContextData&) override {}
};

// Runs a status pass over `root` for each frame request it posted; passes every other event on.
class StatusPassHandler final : public kshell::EventHandler {
 public:
  StatusPassHandler(AppShared& app, LoopProxy& proxy, UiWidget& root, Recorder& rec)
      : app_(app), proxy_(proxy), root_(root), rec_(rec) {}
  void on_user_wake(kshell::ActiveEventLoop& loop) override {
    proxy_.drain(batch_);
    for (AppEvent& e : batch_) {
      if (e.get<ev::RequestStatusPass>()) {
        StatusManager::run_status_pass(root_, std::nullopt, true, ctx_);
      } else {
        handle_app_event(app_, loop, std::move(e));
      }
    }
    batch_.clear();
    if (rec_.handled.load(std::memory_order_relaxed) == rec_.expected) loop.exit();
  }

 private:
  AppShared& app_;
  LoopProxy& proxy_;
  UiWidget& root_;
  Recorder& rec_;
  UiContext ctx_{64, 64, 1};
  std::vector<AppEvent> batch_;
};

void BM_MainThreadPost_UpdaterQueue(benchmark::State& state) {
  UpdaterWidget<Leaf> root(std::in_place);
  UiNodeCell::store(root.ui_node().cell().status, 0);  // a settled window: nothing pending
  UpdaterWidgetRef<Leaf> ref = root.new_ref();
  run_through_loop(
      state,
      [&](AppShared& app, LoopProxy& proxy, Recorder& rec) {
        return std::make_unique<StatusPassHandler>(app, proxy, root, rec);
      },
      [&](Recorder& rec, int64_t posted) { ref.queue_update([&rec, posted](Leaf&) { rec.on_handled(posted); }); });
}
BENCHMARK(BM_MainThreadPost_UpdaterQueue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MainThreadPost_BareSdl(benchmark::State& state) {
  if (!display_ready(state)) return;
  static const uint32_t type = SDL_RegisterEvents(1);
  for (auto _ : state) {
    Recorder rec;
    rec.expected = kRoundTrips + int64_t(kPosters) * kPostsEach;
    rec.latencies.reserve(kRoundTrips + 16);
    std::thread driver([&] {
      drive(rec, [&](int64_t posted) {
        SDL_Event e{};
        e.type = type;
        e.user.data1 = reinterpret_cast<void*>(posted);
        // SDL's queue holds at most 65,535 events: a full queue is retried.
        while (SDL_PushEvent(&e) != 1) std::this_thread::yield();
      });
    });
    SDL_Event e;
    while (rec.handled.load(std::memory_order_relaxed) < rec.expected) {
      if (SDL_WaitEvent(&e) && e.type == type) rec.on_handled(reinterpret_cast<int64_t>(e.user.data1));
    }
    driver.join();
    report(state, rec);
  }
}
BENCHMARK(BM_MainThreadPost_BareSdl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kgui::post_app_event_bench
