#pragma once

// The poll model every asynchronous operation in klib follows.
//
// A future is anything with `Poll<T> poll(const Waker&)`. Polling either completes it (ready, with its
// output) or leaves it pending; a pending future has kept a clone of the waker and wakes it when polling
// again can make progress. Destroying a future that has not completed cancels it: its destructor takes back
// whatever it registered. `Future<T>` coroutines (future.h) can `co_await` any such future, and the
// runtime (runtime.h) drives them as tasks.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace klib {

// Intrusive reference count with a virtual destructor; the last release deletes the object.
class RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void add_ref() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  uint64_t ref_count() const noexcept { return refs_.load(std::memory_order_acquire); }

 protected:
  RefCounted() = default;  // starts with one reference, owned by the creator
  virtual ~RefCounted() = default;

 private:
  mutable std::atomic<uint64_t> refs_{1};
};

// Something a waker can wake: a runtime task, a thread blocked in `block_on`, a test's counter.
class Wakeable : public RefCounted {
 public:
  // Must be cheap and callable from any thread, any number of times, also after the target finished.
  virtual void wake() = 0;
};

// A counted handle on a Wakeable. Copying clones (one more reference), destruction drops it.
// An empty waker wakes nothing.
class Waker {
 public:
  Waker() = default;
  // Takes over one reference that the caller already owns.
  static Waker adopt(Wakeable* target) noexcept { return Waker(target); }
  // Adds a reference of its own.
  static Waker share(Wakeable* target) noexcept {
    target->add_ref();
    return Waker(target);
  }

  Waker(const Waker& other) noexcept : target_(other.target_) {
    if (target_) target_->add_ref();
  }
  Waker(Waker&& other) noexcept : target_(std::exchange(other.target_, nullptr)) {}
  Waker& operator=(Waker other) noexcept {
    std::swap(target_, other.target_);
    return *this;
  }
  ~Waker() { reset(); }

  void wake_by_ref() const {
    if (target_) target_->wake();
  }
  // Wakes and drops this handle.
  void wake() && {
    wake_by_ref();
    reset();
  }
  void reset() noexcept {
    if (target_) std::exchange(target_, nullptr)->release();
  }
  // True when both wake the same target, so storing `other` in place of this would change nothing.
  bool will_wake(const Waker& other) const noexcept { return target_ == other.target_; }
  explicit operator bool() const noexcept { return target_ != nullptr; }

 private:
  explicit Waker(Wakeable* target) noexcept : target_(target) {}
  Wakeable* target_ = nullptr;
};

struct Pending {};
// `return pending;` from a poll that cannot complete yet.
inline constexpr Pending pending{};
// `return Ready{};` from the poll of a future without output.
struct Ready {};

// The outcome of one poll: pending, or ready with the output.
template <class T>
class [[nodiscard]] Poll {
 public:
  using value_type = T;
  Poll(Pending) {}
  Poll(T value) : value_(std::move(value)) {}
  bool is_ready() const { return value_.has_value(); }
  bool is_pending() const { return !value_.has_value(); }
  T& value() { return *value_; }
  T take() { return std::move(*value_); }

 private:
  std::optional<T> value_;
};

template <>
class [[nodiscard]] Poll<void> {
 public:
  using value_type = void;
  Poll(Pending) {}
  Poll(Ready) : ready_(true) {}
  bool is_ready() const { return ready_; }
  bool is_pending() const { return !ready_; }
  void take() {}

 private:
  bool ready_ = false;
};

namespace detail {
template <class T>
struct IsPoll : std::false_type {};
template <class T>
struct IsPoll<Poll<T>> : std::true_type {};
}  // namespace detail

// A future: polled with a waker, answers a Poll.
template <class F>
concept Pollable = requires(F& f, const Waker& w) {
  { f.poll(w) } -> std::same_as<Poll<typename decltype(f.poll(w))::value_type>>;
};

// The output type of a future.
template <Pollable F>
using PollOutput = typename decltype(std::declval<F&>().poll(std::declval<const Waker&>()))::value_type;

// Storage form of an output: void outputs are kept as std::monostate.
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace klib
