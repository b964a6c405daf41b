#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace klib {

// The number of equal trailing bytes of two byte strings of the same length, compared from the last byte
// down to the first difference. Long strings are compared 64 bytes at a time.
size_t common_suffix_len(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace klib
