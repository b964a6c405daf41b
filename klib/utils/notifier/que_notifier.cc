#include "klib/utils/notifier/que_notifier.h"

#include "klib/macros/fatal.h"

namespace klib {

QueNotifier::QueNotifier() : rec_(MArcLock<State>::make()) {}

QueNotifier::Ticket QueNotifier::register_waiter() {
  auto s = rec_.lock();
  uint64_t id = s->next_id++;
  s->queue.push_back(id);
  s->waiters.emplace(id, Entry{});
  return Ticket(rec_, id);
}

Waker QueNotifier::notify_locked(State& s) {
  if (s.waiters.empty()) {
    s.queue.clear();
    return {};
  }
  while (!s.queue.empty()) {
    uint64_t id = s.queue.front();
    s.queue.pop_front();
    auto it = s.waiters.find(id);
    if (it == s.waiters.end()) continue;  // completed or cancelled meanwhile
    it->second.notified = true;
    return std::move(it->second.waker);
  }
  return {};
}

// Wakers are woken after the record's lock is released, so the woken task never spins on it.
void QueNotifier::notify_one() {
  Waker w;
  {
    auto s = rec_.lock();
    w = notify_locked(*s);
  }
  std::move(w).wake();
}

Poll<void> QueNotifier::Ticket::poll(const Waker& w) {
  if (!rec_) fatal("internal error: entered unreachable code: Unwaked item should always exist");
  {
    auto s = rec_.lock();
    auto it = s->waiters.find(id_);
    if (it == s->waiters.end()) {
      fatal("internal error: entered unreachable code: Unwaked item should always exist");
    }
    if (!it->second.notified) {
      if (!it->second.waker.will_wake(w)) it->second.waker = w;
      return pending;
    }
    s->waiters.erase(it);
  }
  rec_.reset();
  return Ready{};
}

QueNotifier::Ticket::~Ticket() {
  if (!rec_) return;
  Waker dropped, to_wake;
  {
    auto s = rec_.lock();
    auto it = s->waiters.find(id_);
    if (it != s->waiters.end()) {
      bool notified = it->second.notified;
      dropped = std::move(it->second.waker);
      s->waiters.erase(it);
      // A notification that reached this ticket goes to the next live waiter instead of being lost.
      if (notified) to_wake = notify_locked(*s);
    }
  }
  std::move(to_wake).wake();
}

QueNotifier::Snapshot QueNotifier::snapshot() const {
  auto s = rec_.lock();
  return Snapshot{s->queue, s->waiters.size(), s->next_id, rec_.holders()};
}

}  // namespace klib
