#pragma once

// LockGuard: the access to a locked value that AsyncLock and TinyLock hand out; releasing the lock is its
// destruction (or an early `unlock`). Moving it moves the hold; a moved-from guard is empty.
//
// The lock type befriends the guard and offers it `data_`, `rank_` and `release()`.

#include <utility>

#include "klib/sync/locks/lock_rank.h"

namespace klib {

template <class Lock, class T>
class [[nodiscard]] LockGuard {
 public:
  LockGuard(LockGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), hold_(std::move(other.hold_)) {}
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard() { unlock(); }
  T& operator*() const { return lock_->data_; }
  T* operator->() const { return &lock_->data_; }
  // Releases early; the guard is empty afterwards.
  void unlock() {
    if (!lock_) return;
    hold_.release();
    std::exchange(lock_, nullptr)->release();
  }

 private:
  friend Lock;
  // The lock is taken already.
  explicit LockGuard(Lock* lock) : lock_(lock), hold_(kLockRankChecks ? lock->rank_ : LockRank{}) {}
  Lock* lock_;
  RankHold hold_;
};

}  // namespace klib
