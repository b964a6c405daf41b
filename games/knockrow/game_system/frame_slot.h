#pragma once

// The slot of the owning view's redraw callback: the game and its tasks call it after they changed what
// the view shows. The callback runs under the slot's spin lock, on whatever thread calls, and must only
// ask the UI for a frame.

#include <atomic>
#include <functional>

#include "klib/sync/locks/tiny_lock.h"

namespace knockrow {

class FrameSlot {
 public:
  using Callback = std::move_only_function<void()>;

  // Installs a callback, dropping the one before; an empty one clears the slot.
  void set(Callback callback);
  // Calls the installed callback, if any, under the slot's lock.
  void call();
  // A look without the lock: whether a callback seems installed.
  bool has_callback() const { return installed_.load(std::memory_order_acquire); }

 private:
  klib::TinyLock<Callback> callback_;
  std::atomic<bool> installed_{false};
};

}  // namespace knockrow
