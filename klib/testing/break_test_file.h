#pragma once

// Reads one of Unicode's segmentation conformance files (GraphemeBreakTest.txt, WordBreakTest.txt,
// LineBreakTest.txt from Debian's unicode-data, folder auxiliary/): every case as a UTF-8 text with the
// byte offsets of its breaks. A missing file fails the calling test.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klib::testing {

struct BreakCase {
  int line = 0;                  // 1-based line number in the file
  std::string text;              // the code points as UTF-8
  std::vector<uint32_t> bounds;  // byte offsets marked ÷ (break), in order
};

// The folder of the conformance files.
inline constexpr std::string_view kUnicodeData = "/usr/share/unicode";

std::vector<BreakCase> read_break_test_file(std::string_view name);

}  // namespace klib::testing
