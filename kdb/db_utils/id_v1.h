#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace kdb {

// A 16-byte identifier: a time part and a random part, stored little-endian in that order.
struct IdV1 {
  uint64_t time = 0;
  uint64_t rand = 0;

  // Takes the first 16 bytes; further bytes are ignored. The caller passes at least 16.
  static IdV1 from_bytes(std::span<const uint8_t> bytes);
  void to_bytes(std::span<uint8_t, 16> out) const;

  auto operator<=>(const IdV1&) const = default;
};

}  // namespace kdb
