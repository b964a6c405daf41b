#pragma once

// The Unicode facts the text engine asks of a UTF-8 text: bidi embedding levels per byte, line-break
// opportunities, and the character properties the layout and the editing operations test. Bidi and line
// breaks come from ICU (checked against Unicode's conformance files in unicode_tools_test.cc, where the few
// lines ICU answers differently are listed by number); grapheme clusters are klib's `grapheme_bounds`;
// word segments are our own (word_segments.h).
//
//   std::vector<uint8_t> levels;
//   bidi_levels("abc אבג", ParaDir::Auto, levels);   // 0 0 0 0 1 1 1 1 1 1 (two bytes per Hebrew letter)
//   std::vector<uint32_t> breaks;
//   line_break_opportunities("hello world", breaks);   // 6 11
//
// Texts must be valid UTF-8 (the text engine keeps them so); every offset is a byte offset. The ICU
// objects are per thread, so the functions may run on any thread.

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kgui {

// The direction of a bidi paragraph: `Auto` takes it from the first strong character (left to right when
// there is none), as the text engine always does; the fixed ones serve the conformance tests.
enum class ParaDir : uint8_t { Auto, Ltr, Rtl };

// Fills `levels` with one embedding level per byte of `text`: each character's resolved level on all of its
// bytes. A character of bidi class B (U+000D, U+001C to U+001E, U+0085) ends a bidi paragraph, and the next
// one takes its own direction. Levels follow ICU, which gives tabs and trailing white space the paragraph
// level (rule L1).
void bidi_levels(std::string_view text, ParaDir dir, std::vector<uint8_t>& levels);

// Fills `out` with the line-break opportunities (UAX #14, root locale) of `text` taken as a whole text:
// the byte offset of every position after which a line may or must end, the text's end included, 0 never.
void line_break_opportunities(std::string_view text, std::vector<uint32_t>& out);

// The line-break class of a character (`U_LB_SPACE`, `U_LB_ZWSPACE`, ...).
inline ULineBreak line_break_class(char32_t c) {
  return static_cast<ULineBreak>(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK));
}

// A space for line filling: line-break class SP or ZW.
inline bool is_space_char(char32_t c) {
  const ULineBreak lb = line_break_class(c);
  return lb == U_LB_SPACE || lb == U_LB_ZWSPACE;
}

// The Script property; Common and Inherited are scripts of their own here (`USCRIPT_COMMON`,
// `USCRIPT_INHERITED`), which callers tell apart from the real scripts with `is_common_script`.
inline UScriptCode script_of(char32_t c) {
  UErrorCode st = U_ZERO_ERROR;
  const UScriptCode s = uscript_getScript(static_cast<UChar32>(c), &st);
  return U_FAILURE(st) ? USCRIPT_UNKNOWN : s;
}
inline bool is_common_script(UScriptCode s) { return s == USCRIPT_COMMON || s == USCRIPT_INHERITED; }

inline bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
inline bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// General category N (Nd, Nl, No).
inline bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

// A text's length as the 32-bit offsets the text code stores.
inline uint32_t len32(std::string_view t) { return static_cast<uint32_t>(t.size()); }

}  // namespace kgui
