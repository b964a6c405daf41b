#pragma once

// ExitCallbacks: what runs when the user presses Ctrl-C.
//
//   auto handle = kgui::ExitCallbacks::global().register_callback([] { flush_everything(); });
//   kgui::ExitCallbacks::global().unregister(handle);
//
// Creating the registry starts the thread "ctrl-c", which waits for SIGINT with sigwait; SIGINT must be
// blocked in every thread, so `main` blocks it before any thread starts (`block_sigint`). On the signal the
// registry turns triggered, runs every callback once in registration order and ends the process with status 0.
// Once triggered, registering drops its callback unrun and unregistering does nothing.
//
// Locks: `state` (the triggered flag) before `list`; `list` is held while callbacks run, so a callback must
// neither register nor unregister.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

// Blocks SIGINT in the calling thread; threads started afterwards inherit the mask.
void block_sigint();

class ExitCallbacks {
 public:
  struct Entry;
  using Handle = std::shared_ptr<const int>;
  using Callback = std::move_only_function<void()>;

  // The process registry; its creation starts the Ctrl-C thread.
  static ExitCallbacks& global();

  Handle register_callback(Callback cb);
  void unregister(const Handle& handle);
  // What the Ctrl-C thread does on the signal, apart from ending the process: marks the registry triggered
  // and runs the callbacks. Exposed for tests.
  void trigger();
  bool triggered();

  ExitCallbacks() = default;

 private:
  klib::TinyLock<bool> state_;
  // Held while callbacks run, which may block: a mutex, not a spin lock.
  std::mutex list_;
  std::vector<std::pair<Handle, Callback>> entries_;
};

}  // namespace kgui
