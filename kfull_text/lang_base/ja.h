#pragma once

// Japanese helpers for search: kana ranges and iteration marks.

#include <cstdint>
#include <optional>

namespace kfull_text {

// Katakana that fold to hiragana (U+30A1..U+30F6 by -0x60, and the two katakana iteration marks).
constexpr bool is_foldable_katakana(char32_t c) { return (c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE; }
constexpr char32_t katakana_to_hiragana(char32_t c) {
  if (c >= 0x30A1 && c <= 0x30F6) return c - 0x60;
  if (c == 0x30FD || c == 0x30FE) return c - 0x60;  // the iteration marks U+309D and U+309E
  return c;
}

// For a hiragana that has voiced forms (か..ど without っ, は..ぽ), its place in its voicing row:
// 0 plain, 1 voiced, 2 semi-voiced. Nothing for any other character.
std::optional<uint32_t> voicing_remainder(char32_t hiragana);

// Whether the character has the Unicode script Han.
bool is_han(char32_t c);

// The character an iteration mark stands for after `previous`, or nothing when `mark` is not an
// iteration mark or cannot repeat `previous`.
std::optional<char32_t> resolve_iteration_mark(char32_t previous, char32_t mark);

}  // namespace kfull_text
