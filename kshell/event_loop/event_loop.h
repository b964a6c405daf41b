#pragma once

// kshell::EventLoop: the main thread's loop over SDL2's event queue.
//
//   auto loop = kshell::EventLoop::create();          // once per process, on the main thread
//   std::shared_ptr<kshell::LoopWaker> waker = loop.waker();
//   // any thread: push work into a queue of your own, then waker->wake()
//   loop.run(handler);                                 // returns once a handler called ActiveEventLoop::exit
//
// The loop hands SDL's events to an `EventHandler` on the main thread: window events by window id, and
// `on_user_wake` whenever some thread called `LoopWaker::wake`. Wakes are coalesced: many wakes before the
// handler runs give one call, and a wake that arrives while the handler runs gives another; the handler drains
// its own queue, whose unbounded size and per-thread order are its own (SDL's queue holds at most one wake
// event at a time, so its 65,535-event cap is never reached by posts).
// With nothing to do the loop sleeps until the window system brings an event or a thread wakes it. On X11
// that holds while the main thread alone reads SDL's connection to the X server (see `run`).
//
// SDL has no "resumed" notification: `run` reports one at its start. The loop installs no signal handlers
// (SIGINT is the application's). After `run` returns the waker refuses further wakes (`wake` returns false).

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "kshell/event_loop/window_event.h"
#include "kshell/window/window.h"

namespace kshell {

class EventLoop;

// Wakes the loop from any thread.
class LoopWaker {
 public:
  // Returns false once the loop has ended.
  bool wake();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  friend class EventLoop;
  explicit LoopWaker(uint32_t event_type) : event_type_(event_type) {}
  const uint32_t event_type_;
  // Set while a wake event sits in SDL's queue; the loop clears it before it calls the handler.
  std::atomic<bool> pending_{false};
  std::atomic<bool> closed_{false};
};

// The running loop, handed to every handler call.
class ActiveEventLoop {
 public:
  // Ends `run` after the events already taken from SDL in this pass.
  void exit() { exit_ = true; }
  bool exiting() const { return exit_; }

  // A new window; main thread only. Its events name it by `Window::id`. The error is SDL's text.
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowAttributes& attrs);
  // The number of displays; display 0 is the main one.
  int display_count() const;

 private:
  friend class EventLoop;
  bool exit_ = false;
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void on_resumed(ActiveEventLoop& loop) {}
  virtual void on_suspended(ActiveEventLoop& loop) {}
  virtual void on_user_wake(ActiveEventLoop& loop) = 0;
  virtual void on_window_event(ActiveEventLoop& loop, WindowId window, WindowEvent&& event) {}
  virtual void on_memory_warning(ActiveEventLoop& loop) {}
  virtual void on_loop_exiting(ActiveEventLoop& loop) {}
};

class EventLoop {
 public:
  enum class CreateError { RecreationAttempt, NotMainThread, InitFailed };

  // Initialises SDL's video and events. A second creation in the process gives RecreationAttempt; creation
  // off the main thread gives NotMainThread; InitFailed carries SDL's reason in `init_error()`.
  static std::expected<EventLoop, CreateError> create();
  // The reason of the last InitFailed.
  static std::string init_error();
  // Whether the calling thread is the process's main thread.
  static bool on_main_thread();

  EventLoop(EventLoop&&) noexcept = default;
  EventLoop& operator=(EventLoop&&) noexcept = default;
  ~EventLoop();

  const std::shared_ptr<LoopWaker>& waker() const { return waker_; }

  // Runs until a handler calls `ActiveEventLoop::exit`; main thread only; once.
  void run(EventHandler& handler);

 private:
  explicit EventLoop(std::shared_ptr<LoopWaker> waker) : waker_(std::move(waker)) {}
  std::shared_ptr<LoopWaker> waker_;
};

}  // namespace kshell
