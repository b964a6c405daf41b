#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace klib {

// The Fx hash: for each word, state = (state rotated left by 5, XOR word) x multiplier; the state starts at 0.

// 64-bit form for u64 keys: the index of `RowList`.
struct FxHash64 {
  size_t operator()(uint64_t key) const { return key * 0x517cc1b727220a95ULL; }
};

// 32-bit form for u64 keys, fed as two 32-bit words, low then high: the index of `FastCacheCore`.
struct FxHash32 {
  static constexpr uint32_t kMul = 0x27220a95U;
  size_t operator()(uint64_t key) const {
    uint32_t h = static_cast<uint32_t>(key) * kMul;
    h = (std::rotl(h, 5) ^ static_cast<uint32_t>(key >> 32)) * kMul;
    return h;
  }
};

}  // namespace klib
