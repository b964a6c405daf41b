#include "kgui/app/event_loop.h"

#include <chrono>
#include <thread>
#include <vector>

#include "kgui/app/exit_callbacks.h"
#include "kgui/app/handle_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "klib/macros/fatal.h"
#include "klib/taskpool/max_worker_task_pool.h"

namespace kgui {
namespace {

// Set by the first resumed notification, which checks that there is a display. Frame timing reads each
// window's own display, so none is recorded.
std::atomic<bool> g_display_checked{false};

// The toolkit's Ctrl-C registration, replaced by each run.
klib::TinyLock<ExitCallbacks::Handle>& ctrl_c_handle() {
  static auto* h = new klib::TinyLock<ExitCallbacks::Handle>();
  return *h;
}

class LoopHandler final : public kshell::EventHandler {
 public:
  LoopHandler(std::shared_ptr<AppShared> app, LoopProxy& proxy, std::vector<std::thread>& launches)
      : app_(std::move(app)), proxy_(proxy), launches_(launches) {}

  void on_resumed(kshell::ActiveEventLoop& loop) override {
    if (!g_display_checked.exchange(true) && loop.display_count() < 1) klib::fatal("invalid display ID");
    try {
      launches_.emplace_back(notify_app_launch, app_, app_->window_openings->begin());
    } catch (const std::system_error&) {
      klib::fatal("failed to spawn thread");
    }
  }
  void on_suspended(kshell::ActiveEventLoop&) override { app_->app_hooks()->on_suspended(app_); }
  void on_memory_warning(kshell::ActiveEventLoop&) override { app_->app_hooks()->on_memory_warning(); }
  void on_user_wake(kshell::ActiveEventLoop& loop) override {
    proxy_.drain(batch_);
    for (AppEvent& e : batch_) handle_app_event(*app_, loop, std::move(e));
    batch_.clear();
  }
  void on_window_event(kshell::ActiveEventLoop& loop, kshell::WindowId id, kshell::WindowEvent&& event) override {
    handle_window_event(app_, loop, id, std::move(event));
  }

 private:
  std::shared_ptr<AppShared> app_;
  LoopProxy& proxy_;
  std::vector<std::thread>& launches_;  // the run's, joined after the loop
  std::vector<AppEvent> batch_;
};

// Closes every window on the main thread, as the user would one by one; with none, asks whether to quit.
void close_all_windows(const std::shared_ptr<AppShared>& app) {
  std::vector<WindowId> ids;
  {
    auto s = app->state.lock();
    for (auto& [id, w] : s->windows) ids.push_back(id);
  }
  for (WindowId id : ids) close_window(app, id);
  if (ids.empty()) check_quit_after_last_window(app);
}

// How long Ctrl-C waits for the windows being opened, then for the windows to close, then for the
// application's own exit work.
constexpr std::chrono::seconds kCtrlCOpeningWait{10};
constexpr std::chrono::seconds kCtrlCCloseWait{3};
constexpr std::chrono::seconds kCtrlCRunEndWait{10};

// The toolkit's Ctrl-C callback: close every window on the main thread, so that pending saves run, and let the
// run end through its normal shutdown; each step is bounded, after which the process ends regardless. A window
// still being opened is waited for first: closing the others would end the run while its creation still posts
// to the main thread, and it would fail against the ended loop. `run_end` is the run's shutdown (`App::after_run`
// done, the windows released): the Ctrl-C thread ends the process as soon as its callbacks return, which would
// otherwise race the application flushing its stores or the main thread running the exit handlers. Takes its
// references by value and holds the application only while it posts the close, never through a wait: nothing of
// the application may be released on the Ctrl-C thread while the main thread ends the process.
void on_ctrl_c(std::shared_ptr<AppShared> app, std::shared_ptr<PendingWork> run_end) {
  std::shared_ptr<PendingWork> openings = app->window_openings;
  std::weak_ptr<AppShared> weak_app = std::exchange(app, nullptr);
  (void)openings->wait_finished(kCtrlCOpeningWait);
  openings.reset();
  app = weak_app.lock();
  if (!app) return;  // the run ended meanwhile
  auto call = run_on_main_thread([app] { close_all_windows(app); });
  app.reset();
  if (!call->wait_for(kCtrlCCloseWait)) return;
  call.reset();
  (void)run_end->wait_finished(kCtrlCRunEndWait);
}

}  // namespace

bool LoopProxy::send(AppEvent&& event) {
  // A refused event is destroyed here, on the posting thread, as a closed loop's events are.
  if (std::optional<AppEvent> refused = queue_.push(std::move(event))) return false;
  // A refused wake means the loop has just ended: its shutdown closes the queue and drops what it holds.
  (void)waker_->wake();
  return true;
}

void notify_app_launch(std::shared_ptr<AppShared> app, PendingWork::Ticket opening) {
  bool has_windows = app->window_count() > 0;
  app->app_hooks()->init(app, has_windows);
  opening.reset();
}

void release_window(bool on_main_thread, std::shared_ptr<WindowState> window) {
  std::shared_ptr<kshell::Window> native;
  {
    auto w = window->lock.lock();
    native = std::move(w->native_window);
    w->view.reset();
    w->gpu = {};  // the surface goes before its window
  }
  if (!native) klib::fatal("release_window: the window has no native window");
  window.reset();
  if (on_main_thread) return;  // `native` is dropped here
  post_app_event(
      ev::RunOnApp{[native = std::move(native)](kshell::ActiveEventLoop&, AppShared&) mutable { native.reset(); }});
}

void check_quit_after_last_window(const std::shared_ptr<AppShared>& app) {
  if (!app->app_hooks()->quit_on_last_window_closed(app)) return;
  // A refused send is dropped silently: the loop is ending anyway.
  (void)app_event_sink().send(ev::Exit{});
}

void close_window(const std::shared_ptr<AppShared>& app, WindowId id) {
  // A window that is not there, or is already closing (its native window taken), is left alone.
  std::shared_ptr<WindowState> found = app->window_by_id(id);
  if (!found || !found->lock.lock()->native_window) return;
  found.reset();
  if (!app->app_hooks()->can_close_window(app, id)) return;
  std::shared_ptr<WindowState> window;
  bool last = false;
  {
    // "Last" is decided by the removal itself, under the lock: of two requests closing the last two windows
    // at once, exactly one empties the map.
    auto s = app->state.lock();
    auto node = s->windows.extract(id);
    if (node.empty()) return;
    window = std::move(node.mapped());
    last = s->windows.empty();
  }
  release_window(is_main_thread(), std::move(window));
  if (last) check_quit_after_last_window(app);
}

void close_window_owned(std::shared_ptr<AppShared> app, WindowId id) {
  close_window(app, id);
  app.reset();
}

void run_event_loop(std::shared_ptr<AppShared> app) {
  register_translations(*app, toolkit_text_table());

  auto created = kshell::EventLoop::create();
  if (!created) {
    switch (created.error()) {
      case kshell::EventLoop::CreateError::RecreationAttempt:
        klib::fatal("called `Result::unwrap()` on an `Err` value: RecreationAttempt");
      case kshell::EventLoop::CreateError::NotMainThread:
        klib::fatal("on macOS, `EventLoop` must be created on the main thread!");
      case kshell::EventLoop::CreateError::InitFailed: klib::fatal("Os error: " + kshell::EventLoop::init_error());
    }
  }
  kshell::EventLoop loop = std::move(*created);
  auto proxy = std::make_shared<LoopProxy>(loop.waker());
  set_app_event_sink(proxy);
  spawn_ui_timer_thread();
  UiTimer::global().set_posting(true);
  app->app_hooks()->before_run(app);

  auto run_end = std::make_shared<PendingWork>();
  PendingWork::Ticket running = run_end->begin();
  {
    auto handle = ExitCallbacks::global().register_callback(
        [app, run_end]() mutable { on_ctrl_c(std::move(app), std::move(run_end)); });
    auto previous = std::exchange(*ctrl_c_handle().lock(), std::move(handle));
    if (previous) ExitCallbacks::global().unregister(previous);
  }

  std::vector<std::thread> launches;
  {
    LoopHandler handler(app, *proxy, launches);
    loop.run(handler);
  }
  // Later posts are refused from now on; what was still queued is dropped unrun. The timer stops posting first:
  // its events are the loop's own, and one falling due now is no fault.
  UiTimer::global().set_posting(false);
  (void)proxy->close();
  // The launch notification may still be building the application's first view when the loop ends (a Ctrl-C
  // right after the start): the run ends after it, or the process would destroy its globals under it once
  // main returns. It cannot wait on the ended loop: its posts are refused and its main-thread calls cancelled.
  for (std::thread& launch : launches) launch.join();

  if (auto handle = std::exchange(*ctrl_c_handle().lock(), nullptr)) ExitCallbacks::global().unregister(handle);

  app->app_hooks()->after_run(app);

  for (int i = 0; i < 100 && app.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));

  AppShared::WindowMap windows;
  std::shared_ptr<App> old_app;
  {
    auto s = app->state.lock();
    windows.swap(s->windows);
    old_app = std::exchange(s->app, std::make_shared<AppEventsFake>());
    s->text_changed = klib::TaskEvent<std::shared_ptr<TextLookup>>();
  }
  // Released outside the application lock: dropping a native window is a call into the window system.
  for (auto& [id, w] : windows) release_window(true, std::move(w));
  running.reset();
}

}  // namespace kgui
