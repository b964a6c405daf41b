#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace knockrow::testing {

// Bytes written out for a golden table: hex pairs ("B5 01"), "quoted" ASCII text taken byte for byte,
// and # comments to the end of the line; whitespace is ignored. Malformed input fails the test.
std::vector<uint8_t> hex_bytes(std::string_view text);

}  // namespace knockrow::testing
