#pragma once

// MArc: a shared pointer to a heap record whose first word is one atomic holder count (no weak count).
// MArcLock: an MArc of a word-flag TinyLock around a value: the notifiers' shared records.

#include <atomic>
#include <cstdint>
#include <utility>

#include "klib/sync/locks/tiny_lock.h"

namespace klib {

template <class T>
class MArc {
  struct Record {
    template <class... Args>
    explicit Record(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::atomic<uint64_t> count{1};
    T value;
  };

 public:
  MArc() = default;  // empty
  template <class... Args>
  static MArc make(Args&&... args) {
    return MArc(new Record(std::forward<Args>(args)...));
  }

  MArc(const MArc& other) noexcept : rec_(other.rec_) {
    if (rec_) rec_->count.fetch_add(1, std::memory_order_relaxed);
  }
  MArc(MArc&& other) noexcept : rec_(std::exchange(other.rec_, nullptr)) {}
  MArc& operator=(MArc other) noexcept {
    std::swap(rec_, other.rec_);
    return *this;
  }
  ~MArc() { reset(); }

  // Drops this holder; the last one drops the value and frees the record.
  void reset() noexcept {
    if (rec_ && rec_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rec_;
    rec_ = nullptr;
  }

  T& operator*() const { return rec_->value; }
  T* operator->() const { return &rec_->value; }
  explicit operator bool() const { return rec_ != nullptr; }
  uint64_t holders() const { return rec_ ? rec_->count.load(std::memory_order_acquire) : 0; }
  bool same(const MArc& other) const { return rec_ == other.rec_; }

 private:
  explicit MArc(Record* rec) : rec_(rec) {}
  Record* rec_ = nullptr;
};

template <class T>
class MArcLock {
 public:
  using Guard = typename BasicTinyLock<T, uint64_t>::Guard;

  MArcLock() = default;  // empty
  template <class... Args>
  static MArcLock make(Args&&... args) {
    return MArcLock(MArc<BasicTinyLock<T, uint64_t>>::make(std::in_place, std::forward<Args>(args)...));
  }

  Guard lock() const { return data_->lock(); }
  explicit operator bool() const { return static_cast<bool>(data_); }
  uint64_t holders() const { return data_.holders(); }
  bool same(const MArcLock& other) const { return data_.same(other.data_); }
  void reset() { data_.reset(); }

 private:
  explicit MArcLock(MArc<BasicTinyLock<T, uint64_t>> data) : data_(std::move(data)) {}
  MArc<BasicTinyLock<T, uint64_t>> data_;
};

}  // namespace klib
