#pragma once

// Reading the characters of a text range that may hold any bytes: an invalid or truncated UTF-8 sequence is
// one byte standing for U+FFFD (as HarfBuzz reads it), and nothing outside the range is ever read.

#include <cstdint>
#include <string_view>

namespace kgui {

struct TextChar {
  char32_t value = 0;
  uint32_t len = 0;  // bytes, 1 to 4
};

// The character starting at `pos` (< end).
TextChar char_at(std::string_view text, uint32_t pos, uint32_t end);
// The character ending at `pos` (> start).
TextChar char_before(std::string_view text, uint32_t start, uint32_t pos);

// The end of the extended grapheme cluster that starts at `pos` (< limit), within [pos, limit].
uint32_t grapheme_end(std::string_view text, uint32_t pos, uint32_t limit);
// The start of the extended grapheme cluster that ends at `pos` (> start), within [start, pos].
uint32_t grapheme_start(std::string_view text, uint32_t start, uint32_t pos);

// U+200B-U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+206F and U+FEFF.
bool is_zero_width_format(char32_t c);

}  // namespace kgui
