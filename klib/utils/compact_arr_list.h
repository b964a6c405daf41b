#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "klib/utils/collections/fatal.h"

namespace klib {

// The bytes of a list as text: the bytes themselves when they are UTF-8, else an error record is logged
// and the text is empty.
std::string_view compact_arr_text(std::span<const uint8_t> bytes);

// Many variable-length lists kept in two allocations: all items one after another, and one
// (start, len) range per list. The byte form keeps texts, one list per text.
template <class T>
class CompactArrList {
 public:
  // Appends a list; returns its number.
  size_t push(std::span<const T> list) {
    ranges_.emplace_back(items_.size(), list.size());
    items_.insert(items_.end(), list.begin(), list.end());
    return ranges_.size() - 1;
  }

  size_t len() const { return ranges_.size(); }

  // Removes every list, keeping the storage for reuse.
  void clear() {
    items_.clear();
    ranges_.clear();
  }

  std::span<const T> get(size_t i) const {
    if (i >= ranges_.size()) container_fatal("CompactArrList list number out of range");
    auto [start, n] = ranges_[i];
    if (start > items_.size() || n > items_.size() - start) container_fatal("CompactArrList range past its items");
    return {items_.data() + start, static_cast<size_t>(n)};
  }

  std::string_view get_str(size_t i) const requires std::same_as<T, uint8_t> { return compact_arr_text(get(i)); }

 private:
  std::vector<T> items_;
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

}  // namespace klib
