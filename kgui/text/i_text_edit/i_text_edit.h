#pragma once

// Text-level operations shared by every selectable or editable text, independent of its layout: the caret's
// next stop by grapheme or by word, the start of the previous word, and the word under a hit position.
//
//   next_caret_index("foo  bar", 0, /*forward=*/true, /*by_word=*/true);   // 3, the end of "foo"
//   prev_word_start("foo  bar", 5);                                       // 0
//   word_range_at("hello world", {8, true});                              // [6, 11)
//
// A word is a word segment (word_segments.h) that holds an alphanumeric character. Texts are valid UTF-8;
// positions are byte offsets on character boundaries; a position past the text is taken as its length.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kgui {

// Where a hit test puts a point: the offset, and whether the point lies on the character that begins there
// (true) or on the one that ends there (false).
struct HitPos {
  uint32_t pos = 0;
  bool side = false;
};

using TextRange = std::pair<uint32_t, uint32_t>;

// One caret step in logical order: the next or previous grapheme boundary, or the end of the next word or
// the start of the previous one; the text's ends when there is none.
uint32_t next_caret_index(std::string_view text, uint32_t caret, bool forward, bool by_word);

// The start of the last word that begins before `pos`; 0 when there is none.
uint32_t prev_word_start(std::string_view text, uint32_t pos);

// Whether letters and digits meet at `pos` (never at the text's ends).
bool is_digit_letter_boundary(std::string_view text, uint32_t pos);

// The word under a hit: inside a word segment, refined at digit-letter boundaries; at a segment boundary,
// the run of the same script (or of white space, or of other Common characters) on the side the hit chose.
// None for an empty text.
std::optional<TextRange> word_range_at(std::string_view text, HitPos hit);

}  // namespace kgui
