#pragma once

// AsyncLock: the mutex for state held across suspension points. A task that cannot take it suspends.
//
//   AsyncLock<Db> db;
//   auto guard = co_await db.lock();
//   guard->write(...);            // released when `guard` is destroyed
//
// Waiters queue in a QueNotifier, oldest first; each release wakes exactly one of them. The lock is not
// handed over: it is free from the release until someone takes it, so a newcomer may take it before the
// woken waiter, which then queues again behind everyone already waiting. Not re-entrant. Dropping a lock
// future that waits cancels its ticket, and a notification already delivered to it goes to the next waiter.
// A lock built with a rank is checked against the order in debug builds (lock_rank.h) before it waits.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "klib/macros/fatal.h"
#include "klib/sync/locks/lock_guard.h"
#include "klib/sync/locks/lock_rank.h"
#include "klib/task/poll.h"
#include "klib/utils/notifier/que_notifier.h"

namespace klib {

template <class T = std::monostate>
class AsyncLock {
 public:
  // Access to the value; releasing it is its destruction (lock_guard.h).
  using Guard = LockGuard<AsyncLock, T>;

  // The future of `lock()`.
  class [[nodiscard]] LockFuture {
   public:
    LockFuture(LockFuture&&) noexcept = default;
    LockFuture& operator=(LockFuture&&) = delete;

    Poll<Guard> poll(const Waker& w) {
      if (done_) fatal("future polled after it completed");
      // The first attempt comes before any registration, so a newcomer can take a just-released lock.
      if (first_) {
        first_ = false;
        check_lock_rank(lock_->rank_);
        if (lock_->try_take()) return complete();
      }
      for (;;) {
        if (!ticket_) {
          // Registering before the second attempt means a release in between cannot be missed.
          ticket_.emplace(lock_->waiters_.register_waiter());
          if (lock_->try_take()) {
            ticket_.reset();  // cancels; a notification it already got passes on
            return complete();
          }
        }
        if (ticket_->poll(w).is_pending()) return pending;
        ticket_.reset();  // woken: register again at the back, then retry
      }
    }

   private:
    friend class AsyncLock;
    explicit LockFuture(AsyncLock* lock) : lock_(lock) {}
    Poll<Guard> complete() {
      done_ = true;
      return Guard(lock_);
    }

    AsyncLock* lock_;
    std::optional<QueNotifier::Ticket> ticket_;
    bool first_ = true;
    bool done_ = false;
  };

  AsyncLock() = default;
  explicit AsyncLock(T data) : data_(std::move(data)) {}
  template <class... Args>
  explicit AsyncLock(std::in_place_t, Args&&... args) : data_(std::forward<Args>(args)...) {}
  // A lock with a place in its library's order (lock_rank.h).
  template <class... Args>
  explicit AsyncLock(LockRank rank, Args&&... args) : data_(std::forward<Args>(args)...), rank_(rank) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  LockFuture lock() { return LockFuture(this); }
  // One attempt, without queueing.
  std::optional<Guard> try_lock() {
    if (!try_take()) return std::nullopt;
    return Guard(this);
  }
  bool is_locked() const { return locked_.load(std::memory_order_acquire) != 0; }
  LockRank rank() const { return rank_; }
  // The waiter queue, for tests and debugging.
  const QueNotifier& waiters() const { return waiters_; }

 private:
  friend Guard;
  bool try_take() { return locked_.exchange(1, std::memory_order_seq_cst) == 0; }
  void release() {
    locked_.store(0, std::memory_order_release);
    waiters_.notify_one();
  }

  std::atomic<uint8_t> locked_{0};
  QueNotifier waiters_;
  T data_{};
  LockRank rank_;
};

}  // namespace klib
