#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace klib::testing {

// Units written as letters: each byte of the text is one unit.
inline std::vector<uint32_t> letters(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace klib::testing
