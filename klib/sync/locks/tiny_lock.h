#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include <sched.h>

namespace klib {

// One processor pause hint, as used by every spin loop in klib.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The spin protocol shared by every one-flag lock: exchange 1 into the flag until the old value was 0;
// after each failed exchange pause twice, except that every eighth retry gives the processor away.
// `Flag` is an integer type: one byte for TinyLock, one word in the notifier records.
template <class Flag>
inline bool tiny_try_acquire(std::atomic<Flag>& flag) {
  return flag.exchange(1, std::memory_order_seq_cst) == 0;
}

template <class Flag>
inline void tiny_acquire(std::atomic<Flag>& flag) {
  if (tiny_try_acquire(flag)) return;
  uint8_t attempt = 1;
  for (;;) {
    if (attempt % 8 != 0) {
      cpu_pause();
      cpu_pause();
    } else {
      sched_yield();
    }
    if (tiny_try_acquire(flag)) return;
    ++attempt;
  }
}

template <class Flag>
inline void tiny_release(std::atomic<Flag>& flag) {
  flag.store(0, std::memory_order_release);
}

// The one-byte spin lock of every short critical section. Never held across a suspension point.
template <class T>
class TinyLock {
 public:
  class Guard {
   public:
    explicit Guard(TinyLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) tiny_release(lock_->locked_);
    }
    T& operator*() const { return lock_->data_; }
    T* operator->() const { return &lock_->data_; }

   private:
    TinyLock* lock_;
  };

  TinyLock() = default;
  explicit TinyLock(T data) : data_(std::move(data)) {}
  TinyLock(const TinyLock&) = delete;
  TinyLock& operator=(const TinyLock&) = delete;

  Guard lock() {
    tiny_acquire(locked_);
    return Guard(this);
  }

  // One exchange; no spinning.
  bool try_lock_raw() { return tiny_try_acquire(locked_); }
  Guard adopt_locked() { return Guard(this); }

 private:
  std::atomic<uint8_t> locked_{0};
  T data_{};
};

}  // namespace klib
