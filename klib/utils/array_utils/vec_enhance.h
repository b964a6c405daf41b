#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace klib {

// Sets the length to n, then gives memory back only when at least half of the capacity would stay empty
// (capacity >= 2n and > n): the capacity becomes exactly n, and the buffer is released when n is 0.
// Repeated small changes therefore do not reallocate. Items added at the end are value-initialised.
template <class T>
void vec_truncate_shrink(std::vector<T>& v, size_t n) {
  if (v.capacity() < n) v.reserve(n);
  v.resize(n);
  if (v.capacity() >= 2 * n && v.capacity() > n) {
    std::vector<T> exact;
    exact.reserve(n);
    for (T& item : v) exact.push_back(std::move(item));
    v = std::move(exact);
  }
}

// Appends the value to the key's list, creating a list of capacity 1 for a new key.
template <class V, class Hash, class Eq>
void push_to_multimap(std::unordered_map<uint64_t, std::vector<V>, Hash, Eq>& map, uint64_t key, V value) {
  auto [it, inserted] = map.try_emplace(key);
  if (inserted) it->second.reserve(1);
  it->second.push_back(std::move(value));
}

}  // namespace klib
