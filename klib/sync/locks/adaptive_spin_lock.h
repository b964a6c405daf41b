#pragma once

// AdaptiveSpinLock: a spin lock whose burst length tunes itself to the hold times it meets.
//
// The header sits at the start of the record it protects. An uncontended acquire is one atomic OR and
// leaves the tuning alone; a contended one spins in bursts of `spin_count` pauses until the flag reads free,
// then stores factor x pauses spent / 200 as the next burst length (with factor 100: half of what this
// acquisition needed). No per-thread or global state is touched.

#include <atomic>
#include <cstdint>

#include "klib/sync/locks/tiny_lock.h"

namespace klib {

class AdaptiveSpinLock {
 public:
  static constexpr uint8_t kAdaptive = 1;

  explicit AdaptiveSpinLock(uint8_t factor = 100, uint16_t spin_count = 5) : factor_(factor), spin_count_(spin_count) {}
  AdaptiveSpinLock(const AdaptiveSpinLock&) = delete;
  AdaptiveSpinLock& operator=(const AdaptiveSpinLock&) = delete;

  template <class Wait = SpinWait>
  void lock(Wait&& wait = {}) {
    if (try_set()) return;
    uint16_t burst = spin_count_.load(std::memory_order_relaxed);
    if (burst < 3) burst = 2;
    uint16_t spun = 0;
    do {
      do {
        for (uint16_t i = 0; i < burst; ++i) wait.pause();
        spun = spun > UINT16_MAX - burst ? UINT16_MAX : static_cast<uint16_t>(spun + burst);
      } while (flag_.load(std::memory_order_relaxed) != 0);
    } while (!try_set());
    spin_count_.store(static_cast<uint16_t>(uint32_t{factor_} * spun / 200), std::memory_order_relaxed);
  }
  void unlock() { flag_.store(0, std::memory_order_release); }
  bool is_locked() const { return flag_.load(std::memory_order_acquire) & 1; }

  uint8_t mode() const { return mode_; }
  uint8_t factor() const { return factor_; }
  uint16_t spin_count() const { return spin_count_.load(std::memory_order_relaxed); }

  // Holds the lock for a scope.
  class [[nodiscard]] Guard {
   public:
    explicit Guard(AdaptiveSpinLock& lock) : lock_(lock) { lock_.lock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { lock_.unlock(); }

   private:
    AdaptiveSpinLock& lock_;
  };

 private:
  // Sets bit 0; true when it was clear.
  bool try_set() { return (flag_.fetch_or(1, std::memory_order_seq_cst) & 1) == 0; }

  const uint8_t mode_ = kAdaptive;
  const uint8_t factor_;
  // Written by the holder after a contended acquire while others may read it: atomic, relaxed.
  std::atomic<uint16_t> spin_count_;
  const uint16_t unused_ = 0;
  std::atomic<uint8_t> flag_{0};
};

}  // namespace klib
