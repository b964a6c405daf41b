#pragma once

// How a multi-line text is cut into paragraphs: at U+000A, U+2028 and U+2029 (U+000D, U+000B, U+000C and
// U+0085 are not separators), and, under a line limit, which prefix of the text the first measure shapes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kgui {

struct ParaSpan {
  uint32_t start = 0;  // the paragraph's first byte
  uint32_t len = 0;    // its bytes, without the separator
};

// Fills `out` with the paragraphs of `text`: each separator ends one, the text's end ends the last, so an
// empty text gives one empty paragraph and a text ending with a separator an empty last one.
void split_paragraphs(std::string_view text, std::vector<ParaSpan>& out);

// The end of the prefix that a first measure under a limit of `max_line` lines covers: at most 128 bytes
// per line, cut at the first grapheme boundary at or after that (never a base without its marks, nor half
// an emoji sequence), and at most `max_line` + 1 paragraphs (the end moves back to the separator that
// would start one more).
size_t limited_measure_end(std::string_view text, uint32_t max_line);

// The text without U+000D and U+2028.
std::string without_uncommon_chars(std::string_view text);

}  // namespace kgui
