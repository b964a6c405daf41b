#pragma once

// `Future<T>`: a lazily started coroutine that is itself a future (poll.h).
//
//   Future<int> add_later(int a, int b) {
//     co_await klib::sleep(std::chrono::milliseconds(5));
//     co_return a + b;
//   }
//
// Nothing runs until the first poll. Inside a Future coroutine, `co_await` accepts any future: a leaf
// operation (a lock, a ticket, a sleep), another Future, a Task join handle. An awaited rvalue is moved into
// the coroutine frame; an awaited lvalue is polled in place and must outlive the await.
//
// Polling the outermost Future polls the innermost awaited leaf with the caller's waker, so a whole chain
// waits on one waker and can be driven by hand (klib/testing/manual_waker.h) or by the runtime as a task.
// Destroying a Future destroys its frame and with it every awaited operation: that is cancellation.
//
// Coroutine lambdas: captures live in the lambda object, not in the frame. Take parameters by value, or
// hand the lambda itself to `Runtime::spawn`, which keeps it alive for the task's life.

#include <coroutine>
#include <cstdlib>
#include <optional>
#include <utility>

#include "klib/macros/fatal.h"
#include "klib/task/poll.h"

namespace klib {

template <class T = void>
class Future;

namespace detail {

// Holds a future by value (owned, can be dropped early) or by reference (borrowed).
template <class F>
class Held {
 public:
  explicit Held(F&& f) : value_(std::move(f)) {}
  F& get() { return *value_; }
  void drop() { value_.reset(); }

 private:
  std::optional<F> value_;
};
template <class F>
class Held<F&> {
 public:
  explicit Held(F& f) : ptr_(&f) {}
  F& get() { return *ptr_; }
  void drop() {}

 private:
  F* ptr_;
};

// Where a suspended coroutine waits: the awaited future and how to poll it.
struct AwaitSlot {
  void* awaiter = nullptr;
  bool (*poll)(void* awaiter, const Waker& w) = nullptr;
};

// The awaiter of any future inside a Future coroutine. It never completes in await_ready: the Future's
// poll loop polls it right after the coroutine suspends, with the waker of that poll.
template <class F>
class PollAwaiter {
  using Fut = std::remove_reference_t<F>;
  using Out = PollOutput<Fut>;

 public:
  explicit PollAwaiter(F&& f) : fut_(std::forward<F>(f)) {}

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) noexcept {
    h.promise().slot = AwaitSlot{this, &PollAwaiter::poll_fn};
  }
  Out await_resume() {
    if constexpr (!std::is_void_v<Out>) return std::move(*out_);
  }

 private:
  static bool poll_fn(void* self, const Waker& w) {
    auto* me = static_cast<PollAwaiter*>(self);
    auto p = me->fut_.get().poll(w);
    if (p.is_pending()) return false;
    if constexpr (!std::is_void_v<Out>) me->out_.emplace(p.take());
    me->fut_.drop();
    return true;
  }

  Held<F> fut_;
  std::optional<Stored<Out>> out_;
};

struct PromiseBase {
  AwaitSlot slot;

  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { fatal("unhandled exception in an async task"); }

  template <Pollable F>
  PollAwaiter<F> await_transform(F&& f) {
    return PollAwaiter<F>(std::forward<F>(f));
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Future<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Future<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Future {
 public:
  using promise_type = detail::Promise<T>;

  Future() = default;
  Future(Future&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Future& operator=(Future&& other) noexcept {
    if (this != &other) {
      destroy();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Future() { destroy(); }

  // Runs the coroutine until it completes or waits on something that is not ready. Polling again after
  // completion is a broken invariant.
  Poll<T> poll(const Waker& w) {
    if (!h_) fatal("future polled after it completed");
    auto& p = h_.promise();
    for (;;) {
      if (p.slot.poll) {
        if (!p.slot.poll(p.slot.awaiter, w)) return pending;
        p.slot = {};
      }
      h_.resume();
      if (h_.done()) {
        if constexpr (std::is_void_v<T>) {
          destroy();
          return Ready{};
        } else {
          T out = std::move(*p.value);
          destroy();
          return out;
        }
      }
    }
  }

  // False once the coroutine completed (or for a moved-from or default Future).
  bool valid() const { return static_cast<bool>(h_); }

 private:
  friend struct detail::Promise<T>;
  explicit Future(std::coroutine_handle<promise_type> h) : h_(h) {}
  void destroy() {
    if (h_) std::exchange(h_, nullptr).destroy();
  }

  std::coroutine_handle<promise_type> h_;
};

namespace detail {
template <class T>
Future<T> Promise<T>::get_return_object() noexcept {
  return Future<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Future<void> Promise<void>::get_return_object() noexcept {
  return Future<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace klib
