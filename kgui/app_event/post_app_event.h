#pragma once

// Posting work to the main thread.
//
//   kgui::post_app_event(kgui::ev::RequestStatusPass{root});       // any thread; handled in posting order
//   auto call = kgui::run_on_main_thread([&] { return window_title(); });
//   std::expected<std::string, kgui::MainCallCancelled> title = call->wait();   // worker threads
//   auto title2 = co_await *call;                                               // async jobs
//
// Events go through one process-wide sink: the event loop installs its proxy at start-up
// (`set_app_event_sink`); tests install a capturing sink instead. Posting with no sink installed is a broken
// start-up order and ends the process with "Cannot get ev proxy when not inited". A sink whose loop has ended
// refuses the event: it is dropped (closures unrun) and "Unexpected closed event loop" is logged.
//
// `run_on_main_thread` never runs its body inside the caller's call: from the main thread the post is made by a
// worker-pool job. When the body can no longer run (the loop ended and the closure was dropped), the call
// completes as cancelled instead of leaving its waiter blocked.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "kgui/app_event/app_event.h"
#include "klib/task/poll.h"

namespace kgui {

// Where posted events go. Implementations are thread-safe and keep each posting thread's order.
class AppEventSink {
 public:
  virtual ~AppEventSink() = default;
  // Hands `event` to the main thread. Returns false when the loop is gone; the event is then dropped.
  virtual bool send(AppEvent&& event) = 0;
};

// Installs the process-wide sink (nullptr removes it) and returns the previous one. An installed sink is kept
// alive until the process ends, since posters use it without holding a reference.
std::shared_ptr<AppEventSink> set_app_event_sink(std::shared_ptr<AppEventSink> sink);
// The installed sink; fatal "Cannot get ev proxy when not inited" when there is none.
AppEventSink& app_event_sink();

// Whether a sink is installed (the event loop has started, or a test installed one).
bool app_event_sink_installed();

// Sends `event` to the main thread through the installed sink (see the file comment for failures).
void post_app_event(AppEvent event);

// Whether the calling thread is the main thread: false on every thread until `set_main_thread` ran on it.
bool is_main_thread();
void set_main_thread();

// A main-thread call whose body was dropped without running.
struct MainCallCancelled {
  friend bool operator==(MainCallCancelled, MainCallCancelled) = default;
};

// The result cell of `run_on_main_thread`: set once, by the body's run or by its drop.
template <class T>
class MainCall {
 public:
  using Result = std::expected<T, MainCallCancelled>;

  // Blocks until the result is there; for threads that may block (never the main thread).
  Result wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return result_.has_value(); });
    return take(lock);
  }

  // Waits at most `timeout`; nothing when the result is not there by then.
  template <class Rep, class Period>
  std::optional<Result> wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return result_.has_value(); })) return std::nullopt;
    return take(lock);
  }

  // The future form: ready once the result is there.
  klib::Poll<Result> poll(const klib::Waker& w) {
    std::unique_lock lock(mu_);
    if (result_) return take(lock);
    wakers_.push_back(w);
    return klib::pending;
  }

  bool done() {
    std::lock_guard lock(mu_);
    return result_.has_value() || taken_;
  }

  void set(Result r) {
    std::vector<klib::Waker> woken;
    {
      std::lock_guard lock(mu_);
      if (result_ || taken_) return;
      result_.emplace(std::move(r));
      woken.swap(wakers_);
    }
    cv_.notify_all();
    for (auto& w : woken) std::move(w).wake();
  }

 private:
  Result take(std::unique_lock<std::mutex>&) {
    // A result is taken once; a second taker is a broken caller.
    Result r = std::move(*result_);
    result_.reset();
    taken_ = true;
    return r;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result> result_;
  bool taken_ = false;
  std::vector<klib::Waker> wakers_;
};

namespace detail {
// Owns the body until it runs on the main thread; completes the cell as cancelled when dropped unrun.
template <class T, class F>
class MainCallBody {
 public:
  MainCallBody(std::shared_ptr<MainCall<T>> cell, F body) : cell_(std::move(cell)), body_(std::move(body)) {}
  MainCallBody(MainCallBody&&) noexcept = default;
  MainCallBody& operator=(MainCallBody&&) = delete;
  ~MainCallBody() {
    if (cell_) cell_->set(std::unexpected(MainCallCancelled{}));
  }
  void run() {
    auto cell = std::move(cell_);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      body_();
      cell->set(std::monostate{});
    } else {
      cell->set(body_());
    }
  }

 private:
  std::shared_ptr<MainCall<T>> cell_;
  F body_;
};

// Posts tag 1 from a thread that is not the main thread, or through the worker pool from the main thread.
void post_main_thread_closure(std::move_only_function<void(kshell::ActiveEventLoop&, AppRef)> f);
}  // namespace detail

template <class F>
using MainCallResult =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate, std::invoke_result_t<F&>>;

// Runs `body` once on the main thread; the caller waits on the returned cell.
template <class F>
std::shared_ptr<MainCall<MainCallResult<F>>> run_on_main_thread(F body) {
  using T = MainCallResult<F>;
  auto cell = std::make_shared<MainCall<T>>();
  detail::post_main_thread_closure([b = detail::MainCallBody<T, F>(cell, std::move(body))](
                                       kshell::ActiveEventLoop&, AppShared&) mutable { b.run(); });
  return cell;
}

}  // namespace kgui
