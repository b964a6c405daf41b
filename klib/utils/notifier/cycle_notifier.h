#pragma once

// CycleNotifier: a generation counter that tasks wait on until it moves.
//
//   klib::CycleNotifier changed;
//   auto listener = changed.listen();                   // none once the notifier is closed
//   ...
//   while (co_await klib::CycleNotifier::wait_next(*listener)) { ... }   // false once closed
//   ...
//   changed.notify();                                   // any thread: wakes every waiting listener
//
// A listener remembers the generation it last saw and its next wait completes as soon as the counter
// differs from it. Notifications that arrive while a listener is busy are not lost but coalesce: its next
// wait completes at once, and the one after that waits. A listener taken after a notification does not see
// it. Closing (also by dropping the CycleNotifier) moves the counter a last time and answers "closed"
// (false) to every wait from then on; the shared record lives on until the last listener is gone.
//
// A wait borrows its listener, which must stay in place until the wait completes or is dropped. Dropping a
// wait that has not completed takes its waker back out of the waiter list.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "klib/sync/locks/adaptive_spin_lock.h"
#include "klib/sync/marc.h"
#include "klib/task/poll.h"
#include "klib/task/timer.h"
#include "klib/utils/notifier/waiter_list.h"

namespace klib {

namespace detail {
struct CycleRecord {
  AdaptiveSpinLock lock{100, 5};
  // Guarded by `lock`.
  WaiterList waiters;
  // Written only under `lock`, read without it.
  std::atomic<uint64_t> cycle{0};
  // Bit 0: closed. Set before the closing advance of `cycle`, so whoever sees that advance sees it closed.
  std::atomic<uint8_t> closed{0};

  bool is_closed() const { return closed.load(std::memory_order_acquire) & 1; }
  uint64_t current() const { return cycle.load(std::memory_order_acquire); }
};
}  // namespace detail

class CycleListener {
 public:
  CycleListener(CycleListener&&) noexcept = default;
  CycleListener& operator=(CycleListener&&) noexcept = default;

  // The generation this listener last saw.
  uint64_t seen() const { return seen_; }

 private:
  friend class CycleNotifier;
  CycleListener(MArc<detail::CycleRecord> rec, uint64_t seen) : rec_(std::move(rec)), seen_(seen) {}
  MArc<detail::CycleRecord> rec_;
  uint64_t seen_;
};

class CycleNotifier {
 public:
  // The future of `wait_next`: true when a new generation was seen, false when the notifier is closed.
  class [[nodiscard]] Wait {
   public:
    Wait(Wait&& other) noexcept
        : listener_(std::exchange(other.listener_, nullptr)),
          seen_(other.seen_),
          started_(other.started_),
          registration_(std::exchange(other.registration_, {})) {}
    Wait& operator=(Wait&&) = delete;
    ~Wait();

    Poll<bool> poll(const Waker& w);

   private:
    friend class CycleNotifier;
    explicit Wait(CycleListener& listener) : listener_(&listener) {}
    // Takes the registration back out of the list, unless a notification already took the list.
    void unregister();

    CycleListener* listener_;  // null once completed
    uint64_t seen_ = 0;        // the generation this wait waits to move away from
    bool started_ = false;
    std::optional<uint64_t> registration_;
  };

  CycleNotifier();
  CycleNotifier(CycleNotifier&&) noexcept = default;
  CycleNotifier& operator=(CycleNotifier&& other) noexcept;
  // Closes, then lets go of the shared record.
  ~CycleNotifier();

  // Advances the generation and wakes every waiting listener. A closed notifier still advances.
  void notify();
  // Once: marks the notifier closed, advances the generation and wakes every waiting listener.
  void close();

  // A listener whose first wait waits for the next notification (with `back` > 0 it completes at once);
  // none when the notifier is closed.
  std::optional<CycleListener> listen(uint8_t back = 0) const;

  // Waits until the generation differs from the one `listener` last saw, then records the new one.
  static Wait wait_next(CycleListener& listener) { return Wait(listener); }

  // Polls an optional wait for a selection loop: an absent wait is pending for ever; a completed wait is
  // dropped and the option emptied.
  static Poll<bool> poll_wait_opt(std::optional<Wait>& wait, const Waker& w);

  bool is_closed() const { return rec_->is_closed(); }
  uint64_t cycle() const { return rec_->current(); }
  // Listeners registered as waiting now, for tests and debugging.
  size_t waiter_count() const;

 private:
  // Advances the generation and takes the waiter list, under the lock.
  static WaiterList::Taken advance(detail::CycleRecord& r);

  MArc<detail::CycleRecord> rec_;
};

// `CycleNotifier::poll_wait_opt` for an optional timer sleep, so that both can sit in one selection loop.
Poll<void> poll_sleep_opt(std::optional<Sleep>& sleep, const Waker& w);

}  // namespace klib
