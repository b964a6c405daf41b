#pragma once

// QueNotifier: a FIFO queue of waiter tickets of which each notification wakes exactly one.
//
// `register_waiter()` hands out a ticket, a future that completes once a notification reached it.
// `notify_one()` wakes the oldest ticket still waiting; ids of tickets that completed or were dropped are
// skipped and discarded on the way. Dropping a ticket that was notified but has not completed passes the
// notification on to the next waiter, so no notification is lost. AsyncLock queues its waiters here.
//
// The shared record lives as long as the notifier or any ticket holds it.

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "klib/sync/marc.h"
#include "klib/task/poll.h"

namespace klib {

class QueNotifier {
  struct Entry {
    Waker waker;  // empty until the ticket is first polled
    bool notified = false;
  };
  // Fx hash of a u64 id.
  struct IdHash {
    size_t operator()(uint64_t id) const { return id * 0x517cc1b727220a95ULL; }
  };
  struct State {
    std::deque<uint64_t> queue;  // waiter ids, oldest first
    std::unordered_map<uint64_t, Entry, IdHash> waiters;
    uint64_t next_id = 0;
  };

 public:
  // A registration in the queue. Move-only; a future of no output.
  class [[nodiscard]] Ticket {
   public:
    Ticket(Ticket&& other) noexcept : rec_(std::move(other.rec_)), id_(other.id_) {}
    Ticket& operator=(Ticket&&) = delete;
    // Dropping a ticket that has not completed cancels it.
    ~Ticket();

    // Ready once notified (removing the entry); otherwise keeps a clone of `w` and stays pending.
    // Polling a ticket without its entry (for instance after it completed) is fatal.
    Poll<void> poll(const Waker& w);
    uint64_t id() const { return id_; }

   private:
    friend class QueNotifier;
    Ticket(MArcLock<State> rec, uint64_t id) : rec_(std::move(rec)), id_(id) {}
    MArcLock<State> rec_;  // empty once completed or moved from
    uint64_t id_;
  };

  QueNotifier();
  QueNotifier(QueNotifier&&) = default;
  QueNotifier& operator=(QueNotifier&&) = default;

  Ticket register_waiter();
  // Wakes the oldest live waiter, if any.
  void notify_one();

  // What the queue holds now, for tests and debugging.
  struct Snapshot {
    std::deque<uint64_t> queue;
    size_t waiters;
    uint64_t next_id;
    uint64_t holders;  // the notifier plus every outstanding ticket
  };
  Snapshot snapshot() const;

 private:
  // The notify step, with the record locked. Answers the waker to wake after the lock is released.
  static Waker notify_locked(State& s);

  MArcLock<State> rec_;
};

}  // namespace klib
