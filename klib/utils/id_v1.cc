/*
 * Converts IdV1 to and from 16 little-endian bytes; two local helpers hide the host's byte order.
 */
#include "klib/utils/id_v1.h"

#include <bit>
#include <cstring>

#include "klib/macros/fatal.h"

namespace klib {

namespace {

uint64_t load_u64_le(const uint8_t* p) {
  uint64_t v;
  // memcpy works at any alignment of p; a big-endian host then swaps, so bytes 1, 0, ..., 0 load
  // as 1 everywhere.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

void store_u64_le(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

IdV1 IdV1::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < 16) fatal("IdV1 needs 16 bytes");
  return IdV1{load_u64_le(bytes.data()), load_u64_le(bytes.data() + 8)};
}

void IdV1::to_bytes(std::span<uint8_t, 16> out) const {
  store_u64_le(out.data(), time);
  store_u64_le(out.data() + 8, rand);
}

}  // namespace klib
