/*
 * Implements a generation counter whose waiter list sits behind a spin lock. Notifying moves the
 * counter and takes the whole list in one locked step, then wakes the taken wakers with the lock
 * released. A wait compares the counter with the generation its listener last saw, registers a
 * waker while the two are equal and completes once they differ.
 */
#include "klib/utils/notifier/cycle_notifier.h"

#include "klib/macros/fatal.h"

namespace klib {

CycleNotifier::CycleNotifier() : rec_(MArc<detail::CycleRecord>::make()) {}

CycleNotifier& CycleNotifier::operator=(CycleNotifier&& other) noexcept {
  if (this != &other) {
    if (rec_) close();
    rec_ = std::move(other.rec_);
  }
  return *this;
}

CycleNotifier::~CycleNotifier() {
  if (rec_) close();
}

WaiterList::Taken CycleNotifier::advance(detail::CycleRecord& r) {
  AdaptiveSpinLock::Guard g(r.lock);
  // Writers hold the lock, so a separate load and store lose no increment.
  r.cycle.store(r.cycle.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return r.waiters.take();
}

void CycleNotifier::notify() { WaiterList::wake_all(advance(*rec_)); }

void CycleNotifier::close() {
  if (rec_->closed.fetch_or(1, std::memory_order_acq_rel) & 1) return;
  notify();
}

std::optional<CycleListener> CycleNotifier::listen(uint8_t back) const {
  if (rec_->is_closed()) return std::nullopt;
  // The subtraction wraps: `back` 1 at cycle 0 gives 2^64 - 1, which differs from 0, so the first
  // wait completes at once.
  return CycleListener(rec_, rec_->current() - back);
}

size_t CycleNotifier::waiter_count() const {
  AdaptiveSpinLock::Guard g(rec_->lock);
  return rec_->waiters.size();
}

Poll<bool> CycleNotifier::poll_wait_opt(std::optional<Wait>& wait, const Waker& w) {
  if (!wait) return pending;
  auto p = wait->poll(w);
  if (p.is_ready()) wait.reset();
  return p;
}

Poll<void> poll_sleep_opt(std::optional<Sleep>& sleep, const Waker& w) {
  if (!sleep) return pending;
  auto p = sleep->poll(w);
  if (p.is_ready()) sleep.reset();
  return p;
}

Poll<bool> CycleNotifier::Wait::poll(const Waker& w) {
  if (!listener_) fatal("cycle wait polled after it completed");
  detail::CycleRecord& r = *listener_->rec_;
  if (!started_) {
    started_ = true;
    if (r.is_closed()) {
      listener_ = nullptr;
      return false;
    }
    seen_ = listener_->seen_;
  }
  if (r.current() == seen_) {
    Waker clone = w;
    // Declared before the guard and so destroyed after it, which keeps the waker's destructor out
    // of the lock.
    Waker dropped;
    AdaptiveSpinLock::Guard g(r.lock);
    // Checked again under the lock: a notification since the first check has already taken the
    // list, and a waker added now would miss it.
    if (r.cycle.load(std::memory_order_relaxed) == seen_) {
      if (registration_) r.waiters.remove(*registration_, dropped);
      registration_ = r.waiters.add(std::move(clone));
      return pending;
    }
  }
  // The generation moved: whoever moved it took the waiter list, our registration with it.
  registration_.reset();
  listener_->seen_ = r.current();
  listener_ = nullptr;
  return !r.is_closed();
}

void CycleNotifier::Wait::unregister() {
  if (!registration_ || !listener_) return;
  detail::CycleRecord& r = *listener_->rec_;
  Waker dropped;
  AdaptiveSpinLock::Guard g(r.lock);
  // An unchanged generation means the list still holds this registration.
  if (r.cycle.load(std::memory_order_relaxed) == seen_) r.waiters.remove(*registration_, dropped);
  registration_.reset();
}

CycleNotifier::Wait::~Wait() { unregister(); }

}  // namespace klib
