#pragma once

// The pronunciation table built into the program: a column storage container of two text columns, a
// character and one of its pinyin readings (lowercase a-z and ü, no tones), sorted by (character, reading).

#include <cstdint>
#include <span>

namespace kfull_text {

std::span<const uint8_t> pinyin_table();

}  // namespace kfull_text
