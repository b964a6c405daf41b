#pragma once

// MpscQueue<T>: an unbounded queue that any thread pushes to and one thread drains. Each pushing thread's
// items come out in its push order. The lock is held for the push or the swap only.
//
// A closed queue takes nothing more: `close` hands back what was left, and a later push hands its item back,
// so that the owner decides where items are destroyed.

#include <mutex>
#include <optional>
#include <vector>

namespace kshell {

template <class T>
class MpscQueue {
 public:
  // Queues `item`; hands it back when the queue is closed.
  std::optional<T> push(T item) {
    std::lock_guard lock(mu_);
    if (closed_) return std::optional<T>(std::move(item));
    items_.push_back(std::move(item));
    return std::nullopt;
  }
  // Refuses every later push and returns what was still queued.
  std::vector<T> close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    return std::move(items_);
  }
  // Takes everything pushed so far, oldest first, into `out` (emptied first). Handing the same vector back
  // each time keeps both buffers' capacity, so steady traffic allocates nothing.
  void drain(std::vector<T>& out) {
    out.clear();
    std::lock_guard lock(mu_);
    out.swap(items_);
  }

 private:
  std::mutex mu_;
  std::vector<T> items_;
  bool closed_ = false;
};

}  // namespace kshell
