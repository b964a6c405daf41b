#pragma once

#include <bit>
#include <concepts>
#include <cstring>

namespace kdb {

// Little-endian loads and stores of fixed-width integers at unaligned addresses.
template <std::unsigned_integral T>
T load_le(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <std::unsigned_integral T>
void store_le(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace kdb
