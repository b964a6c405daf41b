#pragma once

// Drive futures by hand in tests, one poll at a time, with a waker that counts its wakes.
//
//   klib::testing::ManualWaker w;
//   auto fut = lock.lock();
//   auto p = w.poll(fut);                 // Poll<Guard>
//   EXPECT_TRUE(p.is_pending());
//   EXPECT_EQ(w.held(), 1u);              // the future kept one clone of the waker
//   guard.unlock();
//   EXPECT_EQ(w.wakes(), 1u);
//   EXPECT_TRUE(w.poll(fut).is_ready());
//
// `Polled<F>` bundles a future with its own waker, for tables of waiters:
//
//   klib::testing::Polled a(lock.lock());
//   a.poll();  a.wakes();  a.ready();  a.take();  a.drop();
//
// Works for any future (poll.h): leaves, Future<T> coroutines, Task join handles, selects. Nothing here
// needs a runtime, but futures that sleep use the global runtime's timer.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "klib/task/poll.h"

namespace klib::testing {

class ManualWaker {
 public:
  ManualWaker();
  ManualWaker(const ManualWaker&) = delete;
  ManualWaker& operator=(const ManualWaker&) = delete;

  const Waker& waker() const { return waker_; }
  // Number of wakes so far, by any clone.
  uint64_t wakes() const;
  // Clones of the waker held elsewhere (by the futures it polled), not counting this one.
  uint64_t held() const;

  template <Pollable F>
  Poll<PollOutput<F>> poll(F& fut) const {
    return fut.poll(waker_);
  }

 private:
  struct Counter;
  Counter* counter_;  // kept alive by waker_
  Waker waker_;
};

template <Pollable F>
class Polled {
 public:
  using Output = PollOutput<F>;
  explicit Polled(F fut) : fut_(std::move(fut)) {}

  // Polls once; answers whether it completed. The output is kept for `take()`.
  bool poll() {
    auto p = waker_.poll(*fut_);
    if (p.is_pending()) return false;
    if constexpr (!std::is_void_v<Output>) out_.emplace(p.take());
    done_ = true;
    return true;
  }
  bool ready() const { return done_; }
  Stored<Output>& output() { return *out_; }
  Stored<Output> take() { return std::move(*out_); }
  // Drops the future: cancels it when it had not completed.
  void drop() { fut_.reset(); }
  F& future() { return *fut_; }

  uint64_t wakes() const { return waker_.wakes(); }
  uint64_t held() const { return waker_.held(); }

 private:
  ManualWaker waker_;
  std::optional<F> fut_;
  std::optional<Stored<Output>> out_;
  bool done_ = false;
};

}  // namespace klib::testing
