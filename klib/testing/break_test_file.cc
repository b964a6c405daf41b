/*
 * Turns each line of a break test file into a case, decoding hex code points to UTF-8 and noting
 * the text's byte length at every ÷.
 */
#include "klib/testing/break_test_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "klib/utils/sequence_tools/graphemes.h"

namespace klib::testing {

std::vector<BreakCase> read_break_test_file(std::string_view name) {
  std::vector<BreakCase> cases;
  const std::string path = std::string(kUnicodeData) + "/auxiliary/" + std::string(name);
  std::ifstream in(path);
  // Not fatal to this function: with a missing file the loop reads nothing and the result is
  // empty.
  EXPECT_TRUE(in) << path << " is missing (install unicode-data)";
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    BreakCase c;
    c.line = number;
    std::istringstream tokens(line);
    std::string tok;
    while (tokens >> tok) {
      if (tok == "÷") {
        // "÷ 0061 × 0308 ÷" gives 3 bytes of text and the bounds 0 and 3.
        c.bounds.push_back(static_cast<uint32_t>(c.text.size()));
      } else if (tok != "×") {
        append_utf8(c.text, static_cast<char32_t>(std::stoul(tok, nullptr, 16)));
      }
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace klib::testing
