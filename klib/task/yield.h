#pragma once

#include "klib/task/poll.h"

namespace klib {

// A future that is pending once and ready on its second poll. Its first poll wakes its own task, which the
// runtime then polls again after the other ready tasks.
class [[nodiscard]] YieldNow {
 public:
  Poll<void> poll(const Waker& w) {
    if (yielded_) return Ready{};
    yielded_ = true;
    w.wake_by_ref();
    return pending;
  }

 private:
  bool yielded_ = false;
};

inline YieldNow yield_now() { return {}; }

}  // namespace klib
