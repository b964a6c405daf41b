#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace klib {

// Fills `bounds` with the byte offset of the start of every extended grapheme cluster of the UTF-8 text,
// followed by the text's length (so an empty text gives [0]).
void grapheme_bounds(std::string_view text, std::vector<uint32_t>& bounds);

// Space to tilde (0x20-0x7E), in one unsigned comparison.
inline bool printable_ascii(char32_t c) { return c - 0x20u < 0x5Fu; }
// Printable ASCII and the common Chinese characters, the most frequent: their break property is Other, known
// without a lookup, so a text made only of such characters has one cluster per character.
inline bool known_break_other(char32_t c) { return printable_ascii(c) || (c >= 0x4E00 && c <= 0x9FFF); }

// Decodes one scalar value of valid UTF-8 at `pos` and moves `pos` past it.
char32_t next_scalar_multibyte(std::string_view text, size_t& pos);
inline char32_t next_scalar(std::string_view text, size_t& pos) {
  // Most text matched is ASCII: its bytes need no decoding.
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  // Then Chinese characters and kana: a well-formed three-byte form outside the surrogates is decoded here.
  if (((b >= 0xE1 && b <= 0xEC) || b >= 0xEE) && b <= 0xEF && pos + 2 < text.size()) {
    const auto b1 = static_cast<unsigned char>(text[pos + 1]), b2 = static_cast<unsigned char>(text[pos + 2]);
    if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      pos += 3;
      return (char32_t{b & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
    }
  }
  return next_scalar_multibyte(text, pos);
}

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace klib
