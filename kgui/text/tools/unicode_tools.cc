/*
 * Resolves bidi levels and line-break positions of UTF-8 text through ICU, reporting both in
 * bytes. Both functions draw on one per-thread set of ICU objects, made at a thread's first
 * non-empty text. Bidi takes a detour through UTF-16 and maps the levels back, while line breaking
 * reads the UTF-8 directly.
 */
#include "kgui/text/tools/unicode_tools.h"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <memory>

#include "klib/macros/fatal.h"
#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui {
namespace {

struct BidiDeleter {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
struct BreakIterDeleter {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// Per thread: the bidi object keeps its buffers between texts, and the line iterator's rules load once.
struct ThreadIcu {
  std::unique_ptr<UBiDi, BidiDeleter> bidi{ubidi_open()};
  std::unique_ptr<UBreakIterator, BreakIterDeleter> line = [] {
    UErrorCode st = U_ZERO_ERROR;
    UBreakIterator* b = ubrk_open(UBRK_LINE, "", nullptr, 0, &st);
    if (U_FAILURE(st)) klib::fatal("cannot open the line break iterator");
    return std::unique_ptr<UBreakIterator, BreakIterDeleter>(b);
  }();
  // ICU's bidi object points into this buffer instead of copying it, so it must stay unchanged
  // until the levels have been read.
  std::u16string utf16;
};

ThreadIcu& thread_icu() {
  thread_local ThreadIcu icu;
  return icu;
}

}  // namespace

void bidi_levels(std::string_view text, ParaDir dir, std::vector<uint8_t>& levels) {
  levels.assign(text.size(), 0);
  if (text.empty()) return;
  ThreadIcu& icu = thread_icu();
  std::u16string& u16 = icu.utf16;
  u16.clear();
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = klib::next_scalar(text, pos);
    if (c > 0xFFFF) {
      u16.push_back(static_cast<char16_t>(U16_LEAD(c)));
      u16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      u16.push_back(static_cast<char16_t>(c));
    }
  }
  const UBiDiLevel para = dir == ParaDir::Auto ? UBIDI_DEFAULT_LTR : dir == ParaDir::Ltr ? 0 : 1;
  UErrorCode st = U_ZERO_ERROR;
  ubidi_setPara(icu.bidi.get(), reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), para,
                nullptr, &st);
  // The array belongs to the bidi object and holds one level per UTF-16 unit, not per byte.
  const UBiDiLevel* lv = ubidi_getLevels(icu.bidi.get(), &st);
  if (U_FAILURE(st)) klib::fatal("cannot resolve the bidi levels of a text");
  size_t unit = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = klib::next_scalar(text, pos);
    // Walks the text again in step with the UTF-16 units: U+1F600 fills four bytes from its lead
    // unit's level, then skips two units.
    for (size_t b = start; b < pos; ++b) levels[b] = lv[unit];
    unit += c > 0xFFFF ? 2 : 1;
  }
}

void line_break_opportunities(std::string_view text, std::vector<uint32_t>& out) {
  out.clear();
  if (text.empty()) return;
  UErrorCode st = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &st);
  UBreakIterator* iter = thread_icu().line.get();
  ubrk_setUText(iter, &ut, &st);
  if (U_FAILURE(st)) klib::fatal("cannot find the line breaks of a text");
  // Setting the text rewinds the iterator to 0, so the first step already passes the start. Over a
  // UTF-8 UText, positions are byte offsets and need no mapping.
  for (int32_t b = ubrk_next(iter); b != UBRK_DONE; b = ubrk_next(iter)) out.push_back(static_cast<uint32_t>(b));
  utext_close(&ut);
}

}  // namespace kgui
