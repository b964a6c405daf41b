#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "klib/utils/array_utils/vec_enhance.h"
#include "klib/utils/collections/fatal.h"

namespace klib {

// A ring of slots in which an item moves to the back in constant time: it leaves its slot as a hole and is
// written again at the back. Holes are skipped by pop_front and squeezed out only when the ring runs out
// of room: by trimming them from the two ends, else by compacting, else by growing. The owner keeps the
// position of every item; whenever an operation reports that items moved, it replaces each stored
// position p by remap()[p] and then calls trim_work_vectors().
//
// The span is the `used` slots from `head` on (wrapping); items and holes lie in it, every slot outside
// it is empty. The back, where the next item goes, is (head + used) mod len.
template <class T>
class LooseRingQueue {
 public:
  static constexpr uint64_t kMinSlots = 16;

  struct Placed {
    uint64_t pos;
    bool moved;  // items changed position: apply remap()
  };

  LooseRingQueue() { vec_truncate_shrink(slots_, kMinSlots); }

  Placed push_back(T item) {
    bool moved = used_ == len() ? make_room() : false;
    uint64_t pos = back();
    slots_[pos] = std::move(item);
    ++used_;
    ++live_;
    return {pos, moved};
  }

  // Moves the item at `pos` to the back.
  Placed touch(uint64_t pos) {
    check_occupied(pos);
    if (pos == wrap(head_ + used_ - 1)) return {pos, false};
    T item = std::move(*slots_[pos]);
    slots_[pos].reset();  // a hole until the span is trimmed or compacted
    --live_;
    return push_back(std::move(item));
  }

  // The item nearest the front; holes before it leave the span.
  std::optional<T> pop_front() {
    skip_front_holes();
    if (used_ == 0) return std::nullopt;
    std::optional<T> item = std::move(slots_[head_]);
    slots_[head_].reset();
    head_ = wrap(head_ + 1);
    --used_;
    --live_;
    return item;
  }

  // Gives memory back: the ring keeps max(n, 2 x live, 16) slots, compacting first when the span reaches
  // beyond that. Returns whether items moved.
  bool shrink_to(uint64_t n) {
    uint64_t size = std::max({2 * live_, n, kMinSlots});
    if (used_ == 0) head_ = 0;  // else a head at exactly `size` would be left outside the cut ring
    bool moved = false;
    if (head_ + used_ > size) {
      compact();
      moved = true;
    }
    if (len() > size) slots_.erase(slots_.begin() + size, slots_.end());
    if (slots_.capacity() > size) {
      std::vector<Slot> exact;
      exact.reserve(size);
      for (Slot& s : slots_) exact.push_back(std::move(s));
      slots_ = std::move(exact);
    }
    return moved;
  }

  // Empties every slot; the ring's size and memory stay.
  void clear() {
    for (Slot& s : slots_) s.reset();
    head_ = used_ = live_ = 0;
  }

  // After a reported move: cut the work vectors back to what the ring needs now.
  void trim_work_vectors() {
    if (remap_.size() > len()) {
      remap_.resize(len());
      remap_.shrink_to_fit();
    }
    if (scratch_.size() > live_) {
      scratch_.resize(live_);
      scratch_.shrink_to_fit();
    }
  }

  T& at(uint64_t pos) {
    check_occupied(pos);
    return *slots_[pos];
  }
  const std::vector<uint64_t>& remap() const { return remap_; }
  uint64_t len() const { return slots_.size(); }
  uint64_t head() const { return head_; }
  uint64_t used() const { return used_; }
  uint64_t live() const { return live_; }
  size_t slot_capacity() const { return slots_.capacity(); }

  // Calls f(item) for every item, front to back.
  template <class F>
  void for_each(F&& f) {
    for (uint64_t k = 0; k < used_; ++k) {
      Slot& s = slots_[wrap(head_ + k)];
      if (s) f(*s);
    }
  }

 private:
  using Slot = std::optional<T>;

  // A position from head_ counted up to less than twice the ring's size, folded into the ring. Cheaper
  // than a division; the ring's size need not be a power of two (shrink_to picks 2 x live).
  uint64_t wrap(uint64_t p) const { return p >= len() ? p - len() : p; }
  uint64_t back() const { return wrap(head_ + used_); }

  void check_occupied(uint64_t pos) const {
    if (pos >= len() || !slots_[pos]) container_fatal("LooseRingQueue position holds no item");
  }

  void skip_front_holes() {
    while (used_ > 0 && !slots_[head_]) {
      head_ = wrap(head_ + 1);
      --used_;
    }
  }

  // Frees at least one slot at the back of a full span. Returns whether items moved.
  bool make_room() {
    if (live_ == 0) {
      head_ = used_ = 0;
      return false;
    }
    uint64_t before = used_;
    skip_front_holes();
    while (used_ > 0 && !slots_[wrap(head_ + used_ - 1)]) --used_;
    if (used_ < before) return false;
    if (2 * live_ + 2 < len()) {
      compact();
      return true;
    }
    return grow();
  }

  // Moves the items, in order, to positions 0 .. live - 1.
  void compact() {
    if (remap_.size() < len()) vec_truncate_shrink(remap_, len());
    if (scratch_.size() < live_) vec_truncate_shrink(scratch_, live_);
    uint64_t k = 0;
    for (uint64_t i = 0; i < used_; ++i) {
      uint64_t p = wrap(head_ + i);
      if (!slots_[p]) continue;
      remap_[p] = k;
      scratch_[k++] = std::move(slots_[p]);
      slots_[p].reset();
    }
    for (uint64_t i = 0; i < k; ++i) std::swap(slots_[i], scratch_[i]);  // leaves scratch empty
    head_ = 0;
    used_ = live_;
  }

  // Enlarges the ring to a power of two; a span that wrapped keeps its part from `head` at the new end.
  bool grow() {
    uint64_t old_len = len();
    uint64_t holes = used_ - live_;
    uint64_t want = holes >= 2 ? 2 * (live_ + 1) : 2 * live_;
    uint64_t base = std::max(want, kMinSlots);
    uint64_t a = std::max(old_len + old_len / 2, base);
    uint64_t b = std::max(2 * old_len, base);
    uint64_t cap = slots_.capacity();
    uint64_t target = cap < a ? b : (cap > b ? a : cap);
    uint64_t new_len = std::bit_ceil(target);
    if (slots_.capacity() < new_len) slots_.reserve(new_len);
    slots_.resize(new_len);
    if (head_ + used_ <= old_len) return false;

    uint64_t shift = new_len - old_len;
    if (remap_.size() < new_len) vec_truncate_shrink(remap_, new_len);
    for (uint64_t p = old_len; p-- > head_;) {
      slots_[p + shift] = std::move(slots_[p]);
      slots_[p].reset();
      remap_[p] = p + shift;
    }
    for (uint64_t p = 0; p < head_; ++p) remap_[p] = p;
    head_ += shift;
    return true;
  }

  std::vector<Slot> slots_;
  uint64_t head_ = 0;
  uint64_t used_ = 0;
  uint64_t live_ = 0;
  std::vector<uint64_t> remap_;
  std::vector<Slot> scratch_;
};

}  // namespace klib
