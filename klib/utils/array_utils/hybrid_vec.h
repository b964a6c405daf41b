#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "klib/utils/collections/fatal.h"

namespace klib {

// A vector that keeps up to N items inline and moves to a heap vector, once and for good, when an item
// is pushed while all N places are in use. The heap vector starts with room for 2N items.
template <class T, size_t N>
class HybridVec {
  static_assert(N > 0);

 public:
  HybridVec() = default;
  HybridVec(const HybridVec& other) { copy_from(other); }
  HybridVec(HybridVec&& other) noexcept { take_from(std::move(other)); }
  HybridVec& operator=(const HybridVec& other) {
    if (this != &other) {
      reset();
      copy_from(other);
    }
    return *this;
  }
  HybridVec& operator=(HybridVec&& other) noexcept {
    if (this != &other) {
      reset();
      take_from(std::move(other));
    }
    return *this;
  }
  ~HybridVec() { destroy_inline(); }

  void push(T item) {
    if (on_heap_) {
      heap_.push_back(std::move(item));
      return;
    }
    if (inline_len_ < N) {
      std::construct_at(&places_.items[inline_len_], std::move(item));
      ++inline_len_;
      return;
    }
    std::vector<T> spilled;
    spilled.reserve(2 * N);
    for (size_t i = 0; i < N; ++i) spilled.push_back(std::move(places_.items[i]));
    destroy_inline();
    heap_ = std::move(spilled);
    on_heap_ = true;
    heap_.push_back(std::move(item));
  }

  // Takes the last item off; nothing when empty.
  std::optional<T> pop() {
    if (len() == 0) return std::nullopt;
    if (on_heap_) {
      T item = std::move(heap_.back());
      heap_.pop_back();
      return item;
    }
    T item = std::move(places_.items[inline_len_ - 1]);
    std::destroy_at(&places_.items[--inline_len_]);
    return item;
  }

  // Removes item i by moving the last item into its place (removing the last item only shortens the list).
  T swap_remove(size_t i) {
    if (i >= len()) container_fatal("HybridVec::swap_remove index out of range");
    T* items = data();
    T removed = std::move(items[i]);
    if (i != len() - 1) items[i] = std::move(items[len() - 1]);
    pop();
    return removed;
  }

  // Drops every item; the form (and a heap vector's capacity) stays.
  void clear() {
    if (on_heap_) {
      heap_.clear();
    } else {
      destroy_inline();
    }
  }

  size_t len() const { return on_heap_ ? heap_.size() : inline_len_; }
  bool empty() const { return len() == 0; }
  size_t capacity() const { return on_heap_ ? heap_.capacity() : N; }
  bool on_heap() const { return on_heap_; }

  std::span<T> as_slice() { return {data(), len()}; }
  std::span<const T> as_slice() const { return {data(), len()}; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + len(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + len(); }

 private:
  T* data() { return on_heap_ ? heap_.data() : places_.items; }
  const T* data() const { return on_heap_ ? heap_.data() : places_.items; }

  void destroy_inline() {
    std::destroy_n(places_.items, inline_len_);
    inline_len_ = 0;
  }
  // Back to an empty inline list.
  void reset() {
    destroy_inline();
    heap_ = {};
    on_heap_ = false;
  }
  void copy_from(const HybridVec& other) {
    on_heap_ = other.on_heap_;
    if (on_heap_) {
      heap_ = other.heap_;
      return;
    }
    for (const T& item : other.as_slice()) std::construct_at(&places_.items[inline_len_++], item);
  }
  // Leaves `other` empty in its own form.
  void take_from(HybridVec&& other) {
    on_heap_ = other.on_heap_;
    if (on_heap_) {
      heap_ = std::move(other.heap_);
      other.heap_.clear();
      return;
    }
    for (T& item : other.as_slice()) std::construct_at(&places_.items[inline_len_++], std::move(item));
    other.destroy_inline();
  }

  // The inline places; only the first inline_len_ hold items.
  union Places {
    Places() {}
    ~Places() {}
    T items[N];
  } places_;
  size_t inline_len_ = 0;
  bool on_heap_ = false;
  std::vector<T> heap_;
};

}  // namespace klib
