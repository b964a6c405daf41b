#pragma once

// NodeIdMap<V>: a map from node ids to values for the editor's node cache and parent links, built for the
// lookups a walk makes on every leaf (mostly misses: is the next leaf held?).
//
//   NodeIdMap<uint64_t> parents;
//   parents.insert_or_assign(child, parent);
//   if (auto it = parents.find(child); it != parents.end()) it->second = other;
//   parents.erase(child);
//
// The values lie back to back in a vector (iteration walks it, in no promised order); an open-addressing
// index of (id, place) slots with linear probing finds them, so a miss reads only the index, never a value.
// Node ids are small and mostly dense: the index hashes them multiplicatively, so ids that step by a power
// of two spread like any others.
//
// Pitfalls, unlike std::unordered_map:
// - An insert may move every value (the vector grows): references, pointers and iterators into the map
//   are valid only until the next insert or erase.
// - An erase moves the last value into the erased one's place; iterate by index, not while erasing.
// - Nothing is allocated once the map has held as many entries as it holds now (the vector and the index
//   keep their room across erases and `clear`).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "kdb/db_utils/fatal.h"

namespace kdb {

template <class V>
class NodeIdMap {
 public:
  using value_type = std::pair<uint64_t, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  iterator find(uint64_t id) {
    const size_t s = slot_of(id);
    return s == kNone ? items_.end() : items_.begin() + static_cast<std::ptrdiff_t>(slots_[s].place);
  }
  const_iterator find(uint64_t id) const {
    const size_t s = slot_of(id);
    return s == kNone ? items_.end() : items_.begin() + static_cast<std::ptrdiff_t>(slots_[s].place);
  }
  bool contains(uint64_t id) const { return slot_of(id) != kNone; }
  // Starts loading the slot where a lookup of the id begins, so that the misses of a batch of lookups overlap.
  void prefetch(uint64_t id) const {
    if (!items_.empty()) __builtin_prefetch(&slots_[home(id)]);
  }
  const V& at(uint64_t id) const {
    const size_t s = slot_of(id);
    KDB_CHECK(s != kNone, "node id map: no entry for the id");
    return items_[slots_[s].place].second;
  }

  // The entry and whether it is new.
  // The value is moved straight into its place: values may be large (decoded nodes).
  template <class U>
  std::pair<iterator, bool> insert_or_assign(uint64_t id, U&& value) {
    if (auto it = find(id); it != items_.end()) {
      it->second = std::forward<U>(value);
      return {it, false};
    }
    if ((items_.size() + 1) * 2 > slots_.size()) grow();
    size_t s = home(id);
    while (slots_[s].place != kEmpty) s = (s + 1) & mask();
    slots_[s] = Slot{id, static_cast<uint32_t>(items_.size())};
    items_.emplace_back(id, std::forward<U>(value));
    return {items_.end() - 1, true};
  }

  size_t erase(uint64_t id) {
    const size_t s = slot_of(id);
    if (s == kNone) return 0;
    remove_slot(s);
    return 1;
  }
  void erase(const_iterator it) { remove_slot(slot_of(it->first)); }

  void clear() {
    items_.clear();
    for (Slot& slot : slots_) slot.place = kEmpty;
  }

 private:
  struct Slot {
    uint64_t id = 0;
    uint32_t place = kEmpty;  // index into items_
  };
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  size_t mask() const { return slots_.size() - 1; }
  size_t home(uint64_t id) const {
    // Fibonacci hashing: the top bits of the product, as many as the index has.
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t slot_of(uint64_t id) const {
    if (items_.empty()) return kNone;
    for (size_t s = home(id);; s = (s + 1) & mask()) {
      if (slots_[s].place == kEmpty) return kNone;
      if (slots_[s].id == id) return s;
    }
  }

  // Empties slot `s` and closes the gap behind it (backward shift), so probes need no tombstones; the
  // last value moves into the freed place.
  void remove_slot(size_t s) {
    const uint32_t place = slots_[s].place;
    for (size_t next = (s + 1) & mask(); slots_[next].place != kEmpty; next = (next + 1) & mask()) {
      // An entry may fill the gap when its home does not lie cyclically in (s, next].
      const size_t h = home(slots_[next].id);
      if (((next - h) & mask()) >= ((next - s) & mask())) {
        slots_[s] = slots_[next];
        s = next;
      }
    }
    slots_[s].place = kEmpty;
    const uint32_t last = static_cast<uint32_t>(items_.size() - 1);
    if (place != last) {
      items_[place] = std::move(items_[last]);
      slots_[slot_of(items_[place].first)].place = place;
    }
    items_.pop_back();
  }

  void grow() {
    const size_t n = slots_.empty() ? 16 : slots_.size() * 2;
    KDB_CHECK(n / 2 < kEmpty, "node id map: too many entries");
    slots_.assign(n, Slot{});
    shift_ = 64 - std::countr_zero(n);
    for (uint32_t i = 0; i < items_.size(); ++i) {
      size_t s = home(items_[i].first);
      while (slots_[s].place != kEmpty) s = (s + 1) & mask();
      slots_[s] = Slot{items_[i].first, i};
    }
  }

  std::vector<value_type> items_;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  int shift_ = 64;
};

}  // namespace kdb
