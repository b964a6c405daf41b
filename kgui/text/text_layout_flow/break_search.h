#pragma once

// Where line filling may end a part: given the piece's text, the start V of its unplaced text and the fit
// end F (the byte end of what fits in the room), the last break candidate at or before F.
//
// Candidates are searched in a short window only: from V to F + 12 bytes (at most the text's end, moved
// forward to a character boundary), taken as if it were a whole text, so its end counts as an opportunity.
// They are UAX #14 opportunities, mandatory and allowed alike (a mandatory break such as a form feed does
// not end a line by itself), or with `word_break` every grapheme start. Then the space rule: a space (line
// break class SP or ZW) between the break and F moves the break after it, so trailing spaces stay on the
// line; with no such space, a space right at F becomes the break, so the next line starts with it.
//
//   find_break("hello world", 0, 8, false);  // 6: "hello " fits, "world" goes to the next line
//   find_break("hello world", 0, 5, false);  // 5: only "hello" fits; the space starts the next line
//
// Answers V when nothing breaks (the caller then cuts between glyph clusters). Offsets are bytes from the
// start of `text` on character boundaries, V <= F <= text size.

#include <cstddef>
#include <string_view>

namespace kgui {

size_t find_break(std::string_view text, size_t v, size_t f, bool word_break);

}  // namespace kgui
