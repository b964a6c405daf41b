#pragma once

// DataNotifier<T>: a one-shot slot that tasks wait on until another thread sets a value.
//
//   klib::DataNotifier<bool> answer;           // copies share the slot
//   ...
//   answer.set(true);                          // any thread; only the first value counts
//   ...
//   bool ok = co_await answer.wait();          // inside a task: waits until set
//
// Setting wakes every waiting task; each then reads the same value. A value, once set, never changes, so
// `wait()` completes with a reference to it (a `std::reference_wrapper<const T>`), valid while any copy of
// the notifier lives. `DataNotifier<>` carries no value: `set_unit()` signals, `co_await n.wait()` waits.
//
// Dropping a wait that has not completed takes its waker back out of the waiter list.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "klib/sync/marc.h"
#include "klib/task/poll.h"
#include "klib/utils/notifier/waiter_list.h"

namespace klib {

template <class T = std::monostate>
class DataNotifier {
  struct Record {
    BasicTinyLock<WaiterList, uint64_t> waiters;
    // Set (release) once `value` is in place; a reader that sees it set may read `value` without the lock.
    std::atomic<bool> is_set{false};
    std::optional<T> value;
  };

 public:
  // The future of `wait()`.
  class [[nodiscard]] Wait {
   public:
    Wait(Wait&& other) noexcept : rec_(std::move(other.rec_)), registration_(std::exchange(other.registration_, {})) {}
    Wait& operator=(Wait&&) = delete;
    ~Wait() { unregister(); }

    // Ready with the value once it is set. Each pending poll replaces this wait's waiter entry with a
    // fresh one at the end of the list.
    Poll<std::reference_wrapper<const T>> poll(const Waker& w) {
      Record& r = *rec_;
      if (r.is_set.load(std::memory_order_acquire)) {
        unregister();
        return std::cref(*r.value);
      }
      Waker dropped;
      auto g = r.waiters.lock();
      if (r.is_set.load(std::memory_order_acquire)) return std::cref(*r.value);  // `set` took the list
      if (registration_) g->remove(*registration_, dropped);
      registration_ = g->add(w);
      return pending;
    }

   private:
    friend class DataNotifier;
    explicit Wait(MArc<Record> rec) : rec_(std::move(rec)) {}

    void unregister() {
      if (!registration_) return;
      Waker dropped;
      auto g = rec_->waiters.lock();
      g->remove(*std::exchange(registration_, {}), dropped);
    }

    MArc<Record> rec_;
    std::optional<uint64_t> registration_;
  };

  DataNotifier() : rec_(MArc<Record>::make()) {}

  // Stores `value` and wakes every waiter, unless a value is already set: then nothing changes and nobody
  // is woken.
  void set(T value) {
    WaiterList::Taken taken;
    {
      auto g = rec_->waiters.lock();
      if (rec_->is_set.load(std::memory_order_relaxed)) return;
      rec_->value.emplace(std::move(value));
      rec_->is_set.store(true, std::memory_order_release);
      taken = g->take();
    }
    WaiterList::wake_all(std::move(taken));
  }
  void set_unit() requires std::is_same_v<T, std::monostate> { set(std::monostate{}); }

  Wait wait() const { return Wait(rec_); }

  bool is_set() const { return rec_->is_set.load(std::memory_order_acquire); }
  // Tasks registered as waiting now, for tests and debugging.
  size_t waiter_count() const { return rec_->waiters.lock()->size(); }

 private:
  MArc<Record> rec_;
};

}  // namespace klib
