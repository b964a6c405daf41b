#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tools {

// Appends `values` as a compacted list that klib::decode_no_order_u32 reads back: batches of 8 to 256 values,
// each packed at the bit width of its spread above its smallest value, or raw when that takes 32 bits.
void encode_no_order_u32(std::span<const uint32_t> values, std::vector<uint8_t>& out);

// Appends a list for klib::decode_sorted_u32: the first value as a LEB128, then the differences between
// neighbours as a compacted list. `values` is not empty.
void encode_sorted_u32(std::span<const uint32_t> values, std::vector<uint8_t>& out);

}  // namespace tools
