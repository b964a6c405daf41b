// The application's run under a real X display (Xvfb): each run happens in a child process, because the event
// loop is made once per process.

#include "kgui/app/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kgui/app/app_main.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app/handle_app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/platform/app_icon.h"
#include "kgui/timer/ui_timer.h"
#include "klib/testing/skip_unavailable.h"

namespace kgui {
namespace {

class EventLoopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Opens a titled window from `init`, then asks the loop to end.
class WindowApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool has_windows) override {
    std::fprintf(stderr, "init has_windows=%d main=%d\n", has_windows, is_main_thread());
    post_app_event(ev::RunOnApp{[](kshell::ActiveEventLoop& loop, AppShared& app) {
      auto w = loop.create_window({.title = "Knockrow test", .inner_size = {320, 200}});
      if (!w) {
        std::fprintf(stderr, "no window: %s\n", w.error().c_str());
        std::_Exit(3);
      }
      auto state = std::make_shared<WindowState>((*w)->id());
      state->lock.lock()->native_window = *w;
      app.state.lock()->windows.emplace(state->window_id, state);
      std::fprintf(stderr, "title=%s main=%d\n", (*w)->title().c_str(), is_main_thread());
    }});
    // From the launch thread the icon is set on the main thread, after the window above exists, and the call
    // returns once it is done.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xff);
    set_app_icon(app, AppIcon{16, 16, pixels});
    std::fprintf(stderr, "icon set\n");
    post_app_event(ev::Exit{});
  }
  void after_run(const std::shared_ptr<AppShared>& app) override {
    ++after_runs;
    std::fprintf(stderr, "after_run windows=%zu\n", app->window_count());
  }
  int after_runs = 0;
};

TEST_F(EventLoopRun, InitOpensATitledWindowExitEndsTheRunAfterRunOnce) {
  EXPECT_EXIT(
      {
        block_sigint();
        auto app = std::make_shared<WindowApp>();
        start_app(app, {});
        // Shutdown released the window that was still open and put the placeholder App in place.
        std::fprintf(stderr, "returned after_runs=%d\n", app->after_runs);
        std::exit(app->after_runs == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "init has_windows=0 main=0\ntitle=Knockrow test main=1\nicon set\nafter_run windows=1\nreturned after_runs=1");
}

// Opens `windows` windows, then closes them from the launch thread as `close` says; counts the hooks' calls.
class CloseApp final : public App {
 public:
  CloseApp(int windows, bool quit, std::function<void(std::shared_ptr<AppShared>, std::vector<WindowId>)> close)
      : windows_(windows), quit_(quit), close_(std::move(close)) {}
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    post_app_event(ev::RunOnApp{[n = windows_](kshell::ActiveEventLoop& loop, AppShared& app) {
      for (int i = 0; i < n; ++i) {
        auto w = loop.create_window({.title = "close", .inner_size = {64, 64}});
        if (!w) std::_Exit(3);
        auto state = std::make_shared<WindowState>((*w)->id());
        state->lock.lock()->native_window = *w;
        app.state.lock()->windows.emplace(state->window_id, state);
      }
    }});
    (void)run_on_main_thread([] {})->wait();  // the windows exist once this returns
    std::vector<WindowId> ids;
    for (auto& [id, w] : app->state.lock()->windows) ids.push_back(id);
    close_(app, ids);
    std::fprintf(stderr, "closed windows=%zu\n", app->window_count());
    // Ends the run when the last-window rule did not.
    if (!quit_) post_app_event(ev::Exit{});
  }
  bool can_close_window(const std::shared_ptr<AppShared>&, WindowId) override {
    ++can_close_calls;
    return true;
  }
  bool quit_on_last_window_closed(const std::shared_ptr<AppShared>&) override {
    ++quit_calls;
    return quit_;
  }
  std::atomic<int> can_close_calls{0};
  std::atomic<int> quit_calls{0};

 private:
  int windows_;
  bool quit_;
  std::function<void(std::shared_ptr<AppShared>, std::vector<WindowId>)> close_;
};

void run_close_app(int windows, bool quit,
                   std::function<void(std::shared_ptr<AppShared>, std::vector<WindowId>)> close) {
  block_sigint();
  auto app = std::make_shared<CloseApp>(windows, quit, std::move(close));
  start_app(app, {});
  std::fprintf(stderr, "can_close=%d quit=%d\n", app->can_close_calls.load(), app->quit_calls.load());
  std::exit(0);
}

TEST_F(EventLoopRun, ClosingTheLastWindowAsksToQuitOnce) {
  // Closing the only window twice: the second request finds nothing, and the quit hook's yes ends the run.
  EXPECT_EXIT(run_close_app(1, true,
                            [](std::shared_ptr<AppShared> app, std::vector<WindowId> ids) {
                              close_window(app, ids[0]);
                              close_window(app, ids[0]);
                            }),
              ::testing::ExitedWithCode(0), "closed windows=0\ncan_close=1 quit=1\n");
  // A no keeps the loop running until something else ends it.
  EXPECT_EXIT(
      run_close_app(1, false,
                    [](std::shared_ptr<AppShared> app, std::vector<WindowId> ids) { close_window_owned(app, ids[0]); }),
      ::testing::ExitedWithCode(0), "closed windows=0\ncan_close=1 quit=1\n");
}

TEST_F(EventLoopRun, ConcurrentClosesOfTheLastTwoWindowsQuitExactlyOnce) {
  EXPECT_EXIT(run_close_app(2, true,
                            [](std::shared_ptr<AppShared> app, std::vector<WindowId> ids) {
                              // Both requests pass the hook before either removes its window.
                              std::latch both(2);
                              auto close = [&](WindowId id) {
                                both.arrive_and_wait();
                                close_window_owned(app, id);
                              };
                              std::thread a(close, ids[0]);
                              std::thread b(close, ids[1]);
                              a.join();
                              b.join();
                            }),
              ::testing::ExitedWithCode(0), "closed windows=0\ncan_close=2 quit=1\n");
}

// Registers two exit callbacks and presses Ctrl-C while the loop runs.
class CtrlCApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>&, bool) override {
    static int a = 0, b = 0;
    (void)ExitCallbacks::global().register_callback([] { std::fprintf(stderr, "A%d\n", ++a); });
    (void)ExitCallbacks::global().register_callback([] { std::fprintf(stderr, "B%d\n", ++b); });
    ::kill(::getpid(), SIGINT);
  }
  // Asked by the toolkit's own Ctrl-C callback, which closes every window (there is none) on the main thread
  // before the process may end.
  bool quit_on_last_window_closed(const std::shared_ptr<AppShared>&) override {
    std::fprintf(stderr, "quit asked main=%d\n", is_main_thread());
    return true;
  }
};

TEST_F(EventLoopRun, CtrlCRunsEachExitCallbackOnceAndExitsZero) {
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<CtrlCApp>(), {});
        // The toolkit's callback ended the run (no window: the last-window rule sent Exit); the Ctrl-C thread
        // ends the process once the callbacks returned, so nothing after the run may be reached but this.
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "quit asked main=1\nA1\nB1\n");
}

// Presses Ctrl-C at launch; its shutdown work (as the game's flush of its stores) takes a while.
class SlowShutdownApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>&, bool) override { ::kill(::getpid(), SIGINT); }
  void after_run(const std::shared_ptr<AppShared>&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::fprintf(stderr, "after_run done\n");
  }
};

TEST_F(EventLoopRun, CtrlCLetsTheRunsShutdownFinishBeforeTheProcessEnds) {
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<SlowShutdownApp>(), {});
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "after_run done\n");
}

// Presses Ctrl-C while a window is being opened: the opening still has main-thread calls to make, as a window's
// GPU set-up has after its native window is shown.
class OpeningAtCtrlCApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    std::thread([opening = app->window_openings->begin()]() mutable {
      ::kill(::getpid(), SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto call = run_on_main_thread([] { return 5; });
      std::fprintf(stderr, "opening's call ran=%d\n", call->wait().has_value());
      opening.reset();
    }).detach();
  }
};

// Ctrl-C waits for a window being opened before it closes the windows: closing none would end the run at once,
// and the opening's calls would be refused by the ended loop ("Unexpected closed event loop").
TEST_F(EventLoopRun, CtrlCWaitsForAWindowBeingOpened) {
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<OpeningAtCtrlCApp>(), {});
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "opening's call ran=1\n");
}

// Asks the loop to end at launch and goes on working after it ended, as a Ctrl-C right after the start leaves
// the game building its first view; its main-thread call comes after the loop's end.
class LongLaunchApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>&, bool) override {
    post_app_event(ev::Exit{});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto call = run_on_main_thread([] { return 5; });
    std::fprintf(stderr, "cancelled=%d\ninit done\n", !call->wait().has_value());
  }
};

// The run ends after its launch notification returned: a process whose main then returns destroys its globals,
// which the launch thread was still using (a crash after an early Ctrl-C).
TEST_F(EventLoopRun, TheRunEndsAfterItsLaunchNotification) {
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<LongLaunchApp>(), {});
        std::fprintf(stderr, "returned\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "cancelled=1\ninit done\n(.*\n)*returned\n");
}

class QuitAtOnceApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>&, bool) override { post_app_event(ev::Exit{}); }
};

TEST_F(EventLoopRun, CtrlCAfterTheRunEndedStillExitsZero) {
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<QuitAtOnceApp>(), {});
        (void)ExitCallbacks::global().register_callback([] { std::fprintf(stderr, "C1\n"); });
        // Posting now is refused: the loop has ended.
        auto call = run_on_main_thread([] { return 5; });
        std::fprintf(stderr, "cancelled=%d\n", !call->wait().has_value());
        ::kill(::getpid(), SIGINT);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "cancelled=1\n(.*\n)?C1\n");
}

// A timer falling due just after the run ended (a window's last frame timers when Ctrl-C closes it) is dropped
// quietly: it used to be posted to the closed loop, which logged "Unexpected closed event loop".
TEST_F(EventLoopRun, ATimerDueAfterTheRunEndedIsNotPostedToTheClosedLoop) {
  EXPECT_EXIT(
      {
        start_app(std::make_shared<QuitAtOnceApp>(), {});
        std::FILE* log = std::tmpfile();
        std::fflush(nullptr);
        ::dup2(::fileno(log), STDOUT_FILENO);
        ::dup2(::fileno(log), STDERR_FILENO);
        UiTimer& timer = UiTimer::global();
        timer.push_immediate(ev::Ignored{});
        // Two passes that began after the push: the first took the event and ended before the second began.
        const uint64_t pushed = timer.clock_now();
        uint64_t seen = pushed;
        for (int passes = 0; passes < 2;) {
          timer.wake();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (timer.now() > seen) {
            seen = timer.now();
            ++passes;
          }
        }
        std::fflush(nullptr);
        std::rewind(log);
        std::string text;
        for (int c; (c = std::fgetc(log)) != EOF;) text.push_back(static_cast<char>(c));
        std::_Exit(text.find("Unexpected closed event loop") == std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EventLoopRun, CreatingTheLoopTwiceIsFatal) {
  EXPECT_DEATH(
      {
        block_sigint();
        start_app(std::make_shared<QuitAtOnceApp>(), {});
        start_app(std::make_shared<QuitAtOnceApp>(), {});
      },
      "RecreationAttempt");
}

// Posters on several threads, the UI timer's thread and the main loop at once (run under ThreadSanitizer too).
class BusyApp final : public App {
 public:
  static constexpr int kPosters = 4;
  static constexpr int kPosts = 2000;
  static constexpr int kTimed = 200;

  void init(const std::shared_ptr<AppShared>&, bool) override {
    for (int t = 0; t < kPosters; ++t) {
      std::thread([this, t] {
        for (int i = 0; i < kPosts; ++i) {
          post_app_event(ev::RunOnApp{[this, t, i](kshell::ActiveEventLoop&, AppShared&) { on_post(t, i); }});
          if (i % 64 == 0) (void)ui_clock_now();
        }
      }).detach();
    }
    std::thread([this] {
      UiTimer& timer = UiTimer::global();
      for (int i = 0; i < kTimed; ++i) {
        uint64_t now = ui_clock_now();
        // A delayed call on the timer thread hands an event back to the main thread through the timer's queue.
        timer.schedule_callback(now + 1000, [this, &timer] {
          timer.push_immediate(ev::RunOnApp{[this](kshell::ActiveEventLoop&, AppShared&) { on_timed(); }});
        });
        timer.push_due(now + 500, ev::RequestStatusPass{NodeIdentity(0x1000 + i)});
      }
    }).detach();
  }

  // Main thread only.
  void on_post(int t, int i) {
    if (next_[t] != i) order_broken_ = true;
    next_[t] = i + 1;
    ++posts_;
    maybe_exit();
  }
  void on_timed() {
    ++timed_;
    maybe_exit();
  }
  void maybe_exit() {
    if (posts_ == kPosters * kPosts && timed_ == kTimed) post_app_event(ev::Exit{});
  }
  void after_run(const std::shared_ptr<AppShared>&) override {
    std::fprintf(stderr, "posts=%d timed=%d order=%s\n", posts_, timed_, order_broken_ ? "broken" : "kept");
  }

 private:
  int next_[kPosters] = {};
  int posts_ = 0;
  int timed_ = 0;
  bool order_broken_ = false;
};

TEST_F(EventLoopRun, PostersTimerThreadAndMainLoopTogether) {
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<BusyApp>(), {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "posts=8000 timed=200 order=kept");
}

TEST(AppLanguage, PosixLocaleNames) {
  struct Row {
    const char* locale;
    std::optional<std::string> tag;
  };
  const Row rows[] = {{"zh_CN.UTF-8", "zh-CN"}, {"en_US", "en-US"},      {"de", "de"},       {"sr_RS@latin", "sr-RS"},
                      {"C", std::nullopt},      {"POSIX", std::nullopt}, {"", std::nullopt}, {"C.UTF-8", std::nullopt}};
  for (const Row& r : rows) EXPECT_EQ(language_tag_from_posix_locale(r.locale), r.tag) << r.locale;
}

TEST(AppLanguage, FallbackListNamesEnUsOnce) {
  EXPECT_EQ(language_fallbacks("en-US"), std::vector<std::string>{"en-US"});
  EXPECT_EQ(language_fallbacks("zh-Hans-CN"), (std::vector<std::string>{"zh-Hans-CN", "en-US"}));
  EXPECT_EQ(language_fallbacks("en-GB"), (std::vector<std::string>{"en-GB", "en-US"}));
}

TEST(AppLanguage, SetLanguagesReplacesTheListAndAsksForARebuild) {
  AppShared app("fr-FR", nullptr, nullptr);
  uint32_t before = app.lookup_generation.load();
  set_languages(app);
  EXPECT_EQ(app.state.lock()->languages, (std::vector<std::string>{"fr-FR", "en-US"}));
  EXPECT_EQ(app.lookup_generation.load(), before + 1);
}

}  // namespace
}  // namespace kgui
