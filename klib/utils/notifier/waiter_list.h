#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "klib/task/poll.h"

namespace klib {

// The waiters of a notifier: (id, waker) pairs in registration order, except that a removal moves the last
// pair into the gap. Ids count up from 1. The owner guards it with its lock and wakes outside that lock.
class WaiterList {
 public:
  using Taken = std::vector<std::pair<uint64_t, Waker>>;

  // Appends `w` under a new id and answers the id.
  uint64_t add(Waker w) {
    uint64_t id = ++next_id_;
    list_.emplace_back(id, std::move(w));
    return id;
  }
  // Removes the pair of `id`, if present. Its waker goes to `out`, for the caller to drop after releasing
  // the lock (the last clone of a waker may free a whole task).
  void remove(uint64_t id, Waker& out) {
    for (auto& entry : list_) {
      if (entry.first != id) continue;
      out = std::move(entry.second);
      if (&entry != &list_.back()) entry = std::move(list_.back());
      list_.pop_back();
      return;
    }
  }
  // Takes every pair out, leaving the list empty.
  Taken take() { return std::exchange(list_, {}); }
  size_t size() const { return list_.size(); }

  // Wakes the taken wakers in list order.
  static void wake_all(Taken taken) {
    for (auto& entry : taken) std::move(entry.second).wake();
  }

 private:
  Taken list_;
  uint64_t next_id_ = 0;
};

}  // namespace klib
