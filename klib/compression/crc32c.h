#pragma once

#include <cstdint>
#include <span>

namespace klib {

// CRC-32C (Castagnoli polynomial, reflected, initial and final XOR 0xFFFFFFFF).
uint32_t crc32c(std::span<const uint8_t> data);

// The masked form that the Snappy framing format stores: rotate right by 15, then add 0xA282EAD8.
inline uint32_t mask_crc32c(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xA282EAD8u; }

}  // namespace klib
