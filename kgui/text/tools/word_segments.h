#pragma once

// Word segments of a UTF-8 text by the Unicode word boundary rules (UAX #29, WB1 to WB999) over ICU's
// Word_Break and Extended_Pictographic properties, with no dictionary: every ideograph is a segment of its
// own ('日本語' is three segments), unlike ICU's word iterator, whose CJK dictionary makes it one and whose
// root-locale rules also differ on a few lines of the conformance file (a colon is no MidLetter there).
//
//   word_bounds("can't stop", b);         // b = 0 5 6 10: "can't", " ", "stop"
//   next_word_boundary("can't stop", 0);  // 5
//   prev_word_boundary("can't stop", 9);  // 6
//
// Boundaries are decided locally (a few characters either side, more only across a run of regional
// indicators), so stepping forwards or backwards from any position costs the length of the segments
// crossed, not of the text. Offsets are bytes and must lie on character boundaries; the text must be valid
// UTF-8.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kgui {

// Whether a word boundary lies at byte `pos` (0 and the text's end always are).
bool is_word_boundary(std::string_view text, size_t pos);

// The first boundary after `pos` (the text's length when `pos` is at or past the last one).
size_t next_word_boundary(std::string_view text, size_t pos);

// The last boundary before `pos` (0 when `pos` is 0).
size_t prev_word_boundary(std::string_view text, size_t pos);

// Fills `bounds` with every boundary of the text in order: 0, the end of each segment, so an empty text
// gives [0] as `klib::grapheme_bounds` does.
void word_bounds(std::string_view text, std::vector<uint32_t>& bounds);

}  // namespace kgui
