#pragma once

// MpscQueue<T>: an unbounded queue that any thread pushes to and one thread drains. Each pushing thread's
// items come out in its push order. The lock is held for the push or the swap only.

#include <mutex>
#include <vector>

namespace kshell {

template <class T>
class MpscQueue {
 public:
  // Returns whether the queue was empty before.
  bool push(T item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    return items_.size() == 1;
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
};

}  // namespace kshell
