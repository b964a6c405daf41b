/*
 * Turns SIGINT into an orderly end of the process. A detached thread takes the signal with
 * sigwait, so the callbacks run as ordinary code that may lock, allocate and block, which a signal
 * handler may not. Registering, unregistering and triggering each take the flag's lock and then
 * the list's, and let go of the flag before touching the entries.
 */
#include "kgui/app/exit_callbacks.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

sigset_t sigint_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

[[noreturn]] void ctrl_c_thread(ExitCallbacks* registry) {
  pthread_setname_np(pthread_self(), "ctrl-c");
  sigset_t set = sigint_set();
  int sig = 0;
  for (;;) {
    int rc = sigwait(&set, &sig);
    if (rc == EINTR) continue;
    if (rc != 0) klib::fatal("Critical system error while waiting for Ctrl-C");
    break;
  }
  registry->trigger();
  std::fflush(nullptr);
  // Other threads still run: no static destructors.
  _exit(0);
}

}  // namespace

void block_sigint() {
  sigset_t set = sigint_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ExitCallbacks& ExitCallbacks::global() {
  // Allocated and never freed, because the detached thread keeps a raw pointer to it until the
  // process ends.
  static ExitCallbacks* registry = [] {
    auto* r = new ExitCallbacks();
    // The waiting thread must not take the signal in any other way.
    block_sigint();
    std::thread(ctrl_c_thread, r).detach();
    return r;
  }();
  return *registry;
}

ExitCallbacks::Handle ExitCallbacks::register_callback(Callback cb) {
  auto handle = std::make_shared<const int>(0);
  auto s = state_.lock();
  if (*s) return handle;  // triggered: `cb` is dropped unrun
  // Taken before the flag is released: otherwise trigger() could run in between, and this callback
  // would be appended after the run and never called.
  std::lock_guard list(list_);
  s.unlock();
  entries_.emplace_back(handle, std::move(cb));
  return handle;
}

void ExitCallbacks::unregister(const Handle& handle) {
  // Declared before the locks and so destroyed after them: whatever the removed callbacks captured
  // is released with neither lock held.
  std::vector<std::pair<Handle, Callback>> removed;
  auto s = state_.lock();
  if (*s) return;
  std::lock_guard list(list_);
  s.unlock();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == handle) {
      removed.push_back(std::move(*it));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ExitCallbacks::trigger() {
  auto s = state_.lock();
  *s = true;
  std::lock_guard list(list_);
  s.unlock();
  for (auto& [handle, cb] : entries_) cb();
  entries_.clear();
}

bool ExitCallbacks::triggered() { return *state_.lock(); }

}  // namespace kgui
