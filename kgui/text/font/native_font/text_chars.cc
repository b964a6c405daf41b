/*
 * Decodes single characters and finds grapheme cluster edges in a byte range of a UTF-8 text. Each
 * grapheme function builds a short-lived Graphemes over just its range, so ICU sees that range as
 * a whole text, and takes one boundary from it. char_before looks back for a lead byte and has
 * char_at decode forward from there.
 */
#include "kgui/text/font/native_font/text_chars.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

struct CharBreakIterDeleter {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// A character break iterator over text[start, limit) (ICU reads ill-formed bytes as U+FFFD, within the range).
class Graphemes {
 public:
  Graphemes(std::string_view text, uint32_t start, uint32_t limit) : start_(start) {
    // The iterator is opened once per thread and shared. This constructor points it at a new text,
    // so finish with one Graphemes before building the next on the same thread.
    thread_local std::unique_ptr<UBreakIterator, CharBreakIterDeleter> iter = [] {
      UErrorCode st = U_ZERO_ERROR;
      UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &st);
      if (U_FAILURE(st)) klib::fatal("cannot open the grapheme break iterator");
      return std::unique_ptr<UBreakIterator, CharBreakIterDeleter>(b);
    }();
    iter_ = iter.get();
    UErrorCode st = U_ZERO_ERROR;
    ut_ = utext_openUTF8(nullptr, text.data() + start, limit - start, &st);
    ubrk_setUText(iter_, ut_, &st);
  }
  ~Graphemes() { utext_close(ut_); }
  uint32_t following(uint32_t pos) { return from(ubrk_following(iter_, static_cast<int32_t>(pos - start_))); }
  uint32_t preceding(uint32_t pos) { return from(ubrk_preceding(iter_, static_cast<int32_t>(pos - start_))); }

 private:
  // ICU counts from the start of the range, callers from the start of the text. UBRK_DONE becomes
  // start_, which grapheme_end sees as no progress and answers with limit.
  uint32_t from(int32_t offset) const { return offset == UBRK_DONE ? start_ : start_ + static_cast<uint32_t>(offset); }
  uint32_t start_;
  UBreakIterator* iter_;
  UText* ut_ = nullptr;
};

}  // namespace

uint32_t grapheme_end(std::string_view text, uint32_t pos, uint32_t limit) {
  uint32_t end = Graphemes(text, pos, limit).following(pos);
  return end > pos && end <= limit ? end : limit;
}

uint32_t grapheme_start(std::string_view text, uint32_t start, uint32_t pos) {
  uint32_t begin = Graphemes(text, start, pos).preceding(pos);
  return begin < pos && begin >= start ? begin : start;
}

TextChar char_at(std::string_view text, uint32_t pos, uint32_t end) {
  auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(end), c);
  // ICU steps over a maximal ill-formed prefix; HarfBuzz and we count each bad byte on its own.
  if (c < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), static_cast<uint32_t>(i) - pos};
}

TextChar char_before(std::string_view text, uint32_t start, uint32_t pos) {
  // A well-formed character ending at pos starts at most three bytes earlier, at a lead byte.
  for (uint32_t len = 1; len <= 4 && len <= pos - start; ++len) {
    auto lead = static_cast<uint8_t>(text[pos - len]);
    if (len < 4 && U8_IS_TRAIL(lead)) continue;
    TextChar c = char_at(text, pos - len, pos);
    // The character must end exactly at pos. For bytes 61 97 and pos 2, 97 is skipped as a trail
    // byte, 61 decodes with length 1 instead of 2, and the result is 97 alone as U+FFFD.
    if (c.len == len && !(c.value == 0xFFFD && len == 1 && lead >= 0x80)) return c;
    break;
  }
  return {0xFFFD, 1};
}

bool is_zero_width_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace kgui
