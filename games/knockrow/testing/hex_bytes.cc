/*
 * Turns the annotated text of a golden table into bytes in one pass from left to right, where each
 * turn of the loop consumes a space, a comment, a quoted run or a hex pair. Malformed input
 * records a gtest failure and returns the bytes read so far.
 */
#include "games/knockrow/testing/hex_bytes.h"

#include <cctype>

#include <gtest/gtest.h>

namespace knockrow::testing {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> hex_bytes(std::string_view text) {
  std::vector<uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"') {
      const std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) {
        ADD_FAILURE() << "unterminated text in hex bytes at " << i;
        return out;
      }
      out.insert(out.end(), text.begin() + i + 1, text.begin() + end);
      i = end + 1;
    } else {
      const int hi = hex_digit(c);
      // A lone digit at the end of the text gives -1 here and fails below, with no read past the
      // end. "B5" gives 11 << 4 | 5 = 181.
      const int lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
      if (hi < 0 || lo < 0) {
        ADD_FAILURE() << "bad hex pair in hex bytes at " << i << ": " << text.substr(i, 2);
        return out;
      }
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
      i += 2;
    }
  }
  return out;
}

}  // namespace knockrow::testing
