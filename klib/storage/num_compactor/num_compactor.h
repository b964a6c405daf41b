#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "klib/common_storage/common_storage.h"
#include "klib/storage/num_compactor/num_compactor_error.h"

namespace klib {

// Lists of u32 stored as batches of bit-packed offsets from a per-batch base. A list has no length of its
// own: the reader is told how many values to read and reports how many bytes they took.
//
// Batch: a header byte h (bits 0-1 the length code c: (c + 1) x 8 values for c < 3, for c = 3 a LEB128 v
// follows and the batch holds (v + 4) x 8 values; bits 2-7 the type t = h >> 2). A type below 32 is a packed
// batch of width t: a LEB128 base, then ceil(n x t / 8) bytes holding value i in bits i*t .. i*t + t - 1
// (little-endian bit order), each plus the base. Type 63 is a raw batch of n little-endian u32. n is the
// batch's count, cut to the values still wanted, so a list's last batch may be short.

// Appends exactly `count` values to `out`; returns the bytes used. Values appended before a failure stay.
std::expected<size_t, NumCompactorError> decode_no_order_u32(uint64_t count, std::span<const uint8_t> data,
                                                             std::vector<uint32_t>& out);

// A non-decreasing list: its first value as a LEB128, then count - 1 differences as decode_no_order_u32
// reads them. Returns the running sums (32-bit wrap-around) and the bytes used.
ColumnResult<std::pair<std::vector<uint32_t>, size_t>> decode_sorted_u32(uint64_t count, std::span<const uint8_t> data);

}  // namespace klib
