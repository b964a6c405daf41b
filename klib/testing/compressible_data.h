#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace klib {

// `n` bytes of text-like data (repeated words) with a random stretch of 64 bytes about every sixteenth word,
// the same for the same seed.
std::vector<uint8_t> compressible_test_data(size_t n, uint32_t seed = 1);

}  // namespace klib
