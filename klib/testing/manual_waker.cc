/*
 * Counts wakes in a reference-counted object shared by the waker and its clones.
 */
#include "klib/testing/manual_waker.h"

namespace klib::testing {

struct ManualWaker::Counter final : Wakeable {
  void wake() override { wakes.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<uint64_t> wakes{0};
};

// The waker is built from `counter_`, which must therefore stay declared before `waker_`.
ManualWaker::ManualWaker() : counter_(new Counter), waker_(Waker::adopt(counter_)) {}

uint64_t ManualWaker::wakes() const { return counter_->wakes.load(std::memory_order_relaxed); }

uint64_t ManualWaker::held() const { return counter_->ref_count() - 1; }

}  // namespace klib::testing
