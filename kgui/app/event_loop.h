#pragma once

// The application's run on the main thread: `run_event_loop` and the routines of start-up and shutdown.
//
// `run_event_loop` creates the shell's event loop (once per process, on the main thread), installs its proxy as
// the sink of `post_app_event`, starts the UI timer thread, registers the toolkit's Ctrl-C callback, runs the
// loop until an `Exit` event, and shuts down: `App::after_run`, a short wait for other holders of `AppShared`,
// then every remaining window is released and the App object replaced by `AppEventsFake`. On Ctrl-C the toolkit's
// callback waits for the windows still being opened, closes every window on the main thread and holds the
// process until that shutdown has run (each step bounded: 10 s for the openings, 3 s for the closing, 10 s for
// the rest).
//
// Events posted after the loop ended are dropped (closures unrun, main-thread calls cancelled), and so are the
// events still queued when it ended.

#include <memory>

#include "kgui/app/app_shared.h"
#include "kgui/app_event/post_app_event.h"
#include "kshell/event_loop/event_loop.h"
#include "kshell/event_loop/mpsc_queue.h"

namespace kgui {

// The event loop's proxy: an unbounded queue of our own plus a coalesced wake of the loop.
class LoopProxy final : public AppEventSink {
 public:
  explicit LoopProxy(std::shared_ptr<kshell::LoopWaker> waker) : waker_(std::move(waker)) {}
  bool send(AppEvent&& event) override;
  // Everything queued so far, in arrival order, into `out`; the consumer (the main thread) only.
  void drain(std::vector<AppEvent>& out) { queue_.drain(out); }
  // Refuses every later event and returns what was still queued; at the end of the run.
  std::vector<AppEvent> close() { return queue_.close(); }

 private:
  std::shared_ptr<kshell::LoopWaker> waker_;
  kshell::MpscQueue<AppEvent> queue_;
};

// Runs the application; returns after shutdown.
void run_event_loop(std::shared_ptr<AppShared> app);

// The body of the launch thread: `App::init` with whether any window exists. `opening` (of the application's
// `window_openings`) is held until `init` returned: a window it starts takes a ticket of its own first.
void notify_app_launch(std::shared_ptr<AppShared> app, PendingWork::Ticket opening);

// Takes the native window out of `window` and drops it: here when on the main thread, else through a
// main-thread closure (windows are destroyed on the main thread only).
void release_window(bool on_main_thread, std::shared_ptr<WindowState> window);

// After the last window closed: sends `Exit` when `App::quit_on_last_window_closed` says so.
void check_quit_after_last_window(const std::shared_ptr<AppShared>& app);

// The window close path: ignores a window that is not in the map or is already closing; asks
// `App::can_close_window` (with no lock held); takes the window out of the map and releases it; after the last
// one, `check_quit_after_last_window`, exactly once however many requests run at the same time. Any thread.
void close_window(const std::shared_ptr<AppShared>& app, WindowId id);
// The body of a close request's own thread: `close_window`, then the thread's reference goes.
void close_window_owned(std::shared_ptr<AppShared> app, WindowId id);

// The toolkit's text table, built into the program.
std::span<const uint8_t> toolkit_text_table();

// Window events of the shell; the window services handle them.
void handle_window_event(const std::shared_ptr<AppShared>& app, kshell::ActiveEventLoop& loop, WindowId id,
                         kshell::WindowEvent&& event);

}  // namespace kgui
