#pragma once

// TinyLock: the one-byte spin lock of every short critical section.
//
// Held for a few instructions only, never across a suspension point or a blocking call (state held across
// suspension points uses AsyncLock). Not re-entrant. Contention is met with pause hints and, every eighth
// retry, sched_yield; release wakes nobody: waiters find the flag free on their next exchange.
//
// Debug builds record the thread that took the lock with `lock` or `try_lock`: taking it again on that thread
// with `lock`, which would spin for ever, stops the program with a clear message instead.
//
// Async code that may meet a held TinyLock uses `lock_async()`, which never spins: one attempt per poll,
// and between attempts the task yields once to the executor.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include <sched.h>

#include <thread>

#include "klib/macros/fatal.h"
#include "klib/sync/locks/lock_guard.h"
#include "klib/sync/locks/lock_rank.h"
#include "klib/task/poll.h"

namespace klib {

// One processor pause hint.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How a spinning waiter spends its time between attempts. Tests substitute a counting version.
struct SpinWait {
  void pause() { cpu_pause(); }
  void yield() { sched_yield(); }
};

// The protocol shared by every one-flag lock. `Flag` is an unsigned integer: one byte for TinyLock, one word
// in the notifier records.
template <class Flag>
inline bool tiny_try_acquire(std::atomic<Flag>& flag) {
  return flag.exchange(1, std::memory_order_seq_cst) == 0;
}

// Exchanges 1 into the flag until the old value was 0. Before each retry the waiter pauses twice, except
// that before every eighth retry it yields the processor instead.
template <class Flag, class Wait = SpinWait>
inline void tiny_acquire(std::atomic<Flag>& flag, Wait&& wait = {}) {
  if (tiny_try_acquire(flag)) return;
  uint8_t attempt = 1;
  for (;;) {
    if (attempt % 8 != 0) {
      wait.pause();
      wait.pause();
    } else {
      wait.yield();
    }
    if (tiny_try_acquire(flag)) return;
    ++attempt;
  }
}

template <class Flag>
inline void tiny_release(std::atomic<Flag>& flag) {
  flag.store(0, std::memory_order_release);
}

// A value guarded by a one-flag spin lock. `TinyLock<T>` has a one-byte flag; the shared records of the
// notifiers use the word-sized form (MArcLock).
template <class T, class Flag = uint8_t>
class BasicTinyLock {
 public:
  // Access to the value; releases the lock when destroyed (lock_guard.h).
  using Guard = LockGuard<BasicTinyLock, T>;

  // The asynchronous acquire: a future whose every poll makes one attempt.
  class [[nodiscard]] AsyncAcquire {
   public:
    Poll<Guard> poll(const Waker& w) {
      if (tiny_try_acquire(lock_->locked_)) return Guard(lock_);
      w.wake_by_ref();  // polled again after the other ready tasks
      return pending;
    }

   private:
    friend class BasicTinyLock;
    explicit AsyncAcquire(BasicTinyLock* lock) : lock_(lock) {}
    BasicTinyLock* lock_;
  };

  BasicTinyLock() = default;
  template <class... Args>
  explicit BasicTinyLock(std::in_place_t, Args&&... args) : data_(std::forward<Args>(args)...) {}
  explicit BasicTinyLock(T data) : data_(std::move(data)) {}
  // A lock with a place in its library's order (lock_rank.h).
  template <class... Args>
  explicit BasicTinyLock(LockRank rank, Args&&... args) : rank_(rank), data_(std::forward<Args>(args)...) {}
  BasicTinyLock(const BasicTinyLock&) = delete;
  BasicTinyLock& operator=(const BasicTinyLock&) = delete;

  template <class Wait = SpinWait>
  Guard lock(Wait&& wait = {}) {
    check_lock_rank(rank_);
#ifndef NDEBUG
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      fatal("TinyLock taken again by the thread that holds it");
    }
#endif
    tiny_acquire(locked_, std::forward<Wait>(wait));
    set_owner(std::this_thread::get_id());
    return Guard(this);
  }
  AsyncAcquire lock_async() {
    check_lock_rank(rank_);
    return AsyncAcquire(this);
  }
  // One exchange, no spinning.
  std::optional<Guard> try_lock() {
    if (!tiny_try_acquire(locked_)) return std::nullopt;
    set_owner(std::this_thread::get_id());
    return Guard(this);
  }
  bool is_locked() const { return locked_.load(std::memory_order_acquire) != 0; }

 private:
  friend Guard;
  void release() {
    set_owner(std::thread::id());
    tiny_release(locked_);
  }
  void set_owner([[maybe_unused]] std::thread::id id) {
#ifndef NDEBUG
    owner_.store(id, std::memory_order_relaxed);
#endif
  }

  std::atomic<Flag> locked_{0};
  LockRank rank_;
  // The thread that took the lock with `lock` or `try_lock` (debug builds; empty while free or held by an
  // async acquire). Release builds keep the field unused, so that the layout does not depend on NDEBUG.
  std::atomic<std::thread::id> owner_{};
  T data_{};
};

template <class T>
using TinyLock = BasicTinyLock<T, uint8_t>;

}  // namespace klib
