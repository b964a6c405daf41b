#pragma once

// OwnedTinyLock<T>: the TinyLock of the records that handlers and posted closures run under (`AppShared`,
// `WindowState`). A closure that takes such a lock again on the same thread would spin for ever; debug builds
// record the holding thread and stop the program with a clear message instead.

#include <atomic>
#include <thread>

#include "klib/macros/fatal.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

template <class T>
class OwnedTinyLock {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&&) noexcept = default;
    ~Guard() { unlock(); }
    T& operator*() const { return *guard_; }
    T* operator->() const { return &*guard_; }
    void unlock() {
#ifndef NDEBUG
      if (lock_) std::exchange(lock_, nullptr)->owner_.store(std::thread::id(), std::memory_order_relaxed);
#endif
      guard_.unlock();
    }

   private:
    friend class OwnedTinyLock;
    Guard(OwnedTinyLock* lock, typename klib::TinyLock<T>::Guard g) : lock_(lock), guard_(std::move(g)) {}
    OwnedTinyLock* lock_;
    typename klib::TinyLock<T>::Guard guard_;
  };

  OwnedTinyLock() = default;
  explicit OwnedTinyLock(T value) : inner_(std::move(value)) {}

  Guard lock() {
#ifndef NDEBUG
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      klib::fatal("TinyLock taken again by the thread that holds it");
    }
#endif
    auto g = inner_.lock();
#ifndef NDEBUG
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    return Guard(this, std::move(g));
  }

 private:
  klib::TinyLock<T> inner_;
#ifndef NDEBUG
  std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace kgui
