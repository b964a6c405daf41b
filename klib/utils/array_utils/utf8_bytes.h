#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace klib {

bool utf8_valid(std::span<const uint8_t> bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

inline std::span<const uint8_t> as_bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace klib
