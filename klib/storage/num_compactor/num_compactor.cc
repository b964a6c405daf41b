/*
 * Decodes lists of u32 from batches that are either bit-packed above a base or raw.
 * decode_no_order_u32 reads batch after batch until it has the values asked for, leaving packed
 * bits to unpack. decode_sorted_u32 reads a first value, has the differences appended behind it
 * and sums them in place.
 */
#include "klib/storage/num_compactor/num_compactor.h"

#include <algorithm>

#include "klib/utils/compact_int/compact_int.h"

namespace klib {
namespace {

constexpr uint8_t kRawBatch = 63;

std::unexpected<NumCompactorError> wrong_data() {
  return std::unexpected(NumCompactorError::data("Wrong compact u32 data"));
}

// Appends `n` values of width `width` (1 to 31) packed in `packed`, each plus `base`.
void unpack(std::span<const uint8_t> packed, uint64_t n, unsigned width, uint32_t base, std::vector<uint32_t>& out) {
  uint64_t buffer = 0;
  unsigned bits = 0;
  size_t pos = 0;
  const uint32_t mask = (uint32_t{1} << width) - 1;
  for (uint64_t i = 0; i < n; ++i) {
    // At most 30 bits are left over when a refill starts, so adding 32 makes 62 and fits the
    // 64-bit buffer. Near the end single bytes are taken instead, which keeps the reads inside
    // packed.
    while (bits < width) {
      if (packed.size() - pos >= 4) {
        uint64_t word =
            packed[pos] | packed[pos + 1] << 8 | packed[pos + 2] << 16 | static_cast<uint64_t>(packed[pos + 3]) << 24;
        buffer |= word << bits;
        bits += 32;
        pos += 4;
      } else {
        buffer |= static_cast<uint64_t>(packed[pos++]) << bits;
        bits += 8;
      }
    }
    // The sum wraps at 32 bits: base 4294967295 plus 2 gives 1.
    out.push_back(static_cast<uint32_t>(buffer & mask) + base);
    buffer >>= width;
    bits -= width;
  }
}

}  // namespace

std::expected<size_t, NumCompactorError> decode_no_order_u32(uint64_t count, std::span<const uint8_t> data,
                                                             std::vector<uint32_t>& out) {
  // The count is not yet backed by data, so at most 65536 values are reserved ahead; beyond that
  // the vector grows as batches arrive.
  out.reserve(out.size() + std::min<uint64_t>(count, uint64_t{1} << 16));
  size_t p = 0;
  uint64_t wanted = count;
  while (wanted > 0) {
    if (p >= data.size()) return wrong_data();
    uint8_t h = data[p];
    size_t head = 1;
    uint64_t nominal = (h & 3) + 1;
    if ((h & 3) == 3) {
      auto v = read_varint_u32(data.subspan(p + head));
      if (!v) return std::unexpected(NumCompactorError::varint(v.error()));
      head += v->len;
      // Widened first, so that neither adding 4 nor the multiplication by 8 below can overflow.
      nominal = uint64_t{v->value} + 4;
    }
    uint64_t n = std::min(nominal * 8, wanted);
    uint8_t type = h >> 2;
    size_t len;
    if (type < 32) {
      auto base = read_varint_u32(data.subspan(p + head));
      if (!base) return std::unexpected(NumCompactorError::varint(base.error()));
      head += base->len;
      // Sized by the cut n, not the batch's nominal count: 9 values of width 3 are 27 bits and
      // take 4 bytes, even under a header for 16.
      uint64_t packed = (n * type + 7) / 8;
      // The header and base were read from within data, so this subtraction cannot go below zero.
      if (data.size() - p - head < packed) return wrong_data();
      len = head + packed;
      // Width 0 has no packed bytes; the base is repeated n times.
      if (type == 0) {
        out.insert(out.end(), n, base->value);
      } else {
        unpack(data.subspan(p + head, packed), n, type, base->value, out);
      }
    } else if (type == kRawBatch) {
      // Counts whole values: 5 bytes left hold only one, too few for n = 2.
      if ((data.size() - p - head) / 4 < n) return wrong_data();
      len = head + 4 * n;
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* q = data.data() + p + head + 4 * i;
        out.push_back(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
      }
    } else {
      // Types 32 to 62 end up here. Without a known length the batch could not be skipped.
      return std::unexpected(NumCompactorError::bit_coding("Unknown num BatchType"));
    }
    p += len;
    wanted -= n;
  }
  return p;
}

ColumnResult<std::pair<std::vector<uint32_t>, size_t>> decode_sorted_u32(uint64_t count,
                                                                         std::span<const uint8_t> data) {
  std::vector<uint32_t> values;
  // An empty list has no first value either, so no bytes are read.
  if (count == 0) return std::pair{std::move(values), size_t{0}};
  auto first = read_varint_u32(data);
  if (!first) return std::unexpected(ColumnStorageError::num(NumCompactorError::varint(first.error())));
  values.reserve(count);
  values.push_back(first->value);
  auto used = decode_no_order_u32(count - 1, data.subspan(first->len), values);
  if (!used) return std::unexpected(ColumnStorageError::num(std::move(used.error())));
  // The bytes 05 00 02 with count 3 give 5, 2, 2 and then 5, 7, 9.
  for (size_t i = 1; i < values.size(); ++i) values[i] += values[i - 1];
  return std::pair{std::move(values), first->len + *used};
}

}  // namespace klib
