#pragma once

#include <cstdint>
#include <span>

namespace klib {

// A 16-byte identifier: a time part and a random part, stored little-endian in that order.
struct IdV1 {
  uint64_t time = 0;
  uint64_t rand = 0;

  // Takes the first 16 bytes; further bytes are ignored. Fewer than 16 is a broken invariant.
  static IdV1 from_bytes(std::span<const uint8_t> bytes);
  void to_bytes(std::span<uint8_t, 16> out) const;

  auto operator<=>(const IdV1&) const = default;
};

}  // namespace klib
