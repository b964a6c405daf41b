#pragma once

#include <cstdint>

// The atoms of the compact value encoding, shared by its writer and reader.
namespace klib::value_format {

inline constexpr uint8_t kMagic[3] = {0x50, 0x6F, 0x74};
inline constexpr uint8_t kVersion = 0;

enum Kind : uint8_t {
  kSpecial = 0,
  kSigned = 1,
  kUnsigned = 2,
  kFloat = 3,
  kSequence = 4,
  kMap = 5,
  kSymbol = 6,
  kBytes = 7,
};

enum Special : uint8_t {
  kNone = 0,
  kUnit = 1,
  kFalse = 2,
  kTrue = 3,
  kNamed = 4,
  kOpenMap = 5,
  kOpenMapEnd = 6,
};

// The byte count of an integer or float atom is its argument + 1.
inline constexpr bool valid_int_arg(uint64_t arg) {
  return arg == 0 || arg == 1 || arg == 2 || arg == 3 || arg == 5 || arg == 7 || arg == 15;
}
inline constexpr bool valid_float_arg(uint64_t arg) { return arg == 1 || arg == 3 || arg == 7; }

}  // namespace klib::value_format
