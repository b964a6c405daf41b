#include "klib/utils/sequence_tools/graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <string>

#include "klib/macros/fatal.h"

namespace klib {
namespace {

struct BreakIterDeleter {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// Opening a break iterator loads rules; each thread keeps one.
UBreakIterator* thread_iterator() {
  thread_local std::unique_ptr<UBreakIterator, BreakIterDeleter> iter = [] {
    UErrorCode st = U_ZERO_ERROR;
    UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &st);
    if (U_FAILURE(st)) fatal("cannot open the grapheme break iterator");
    return std::unique_ptr<UBreakIterator, BreakIterDeleter>(b);
  }();
  return iter.get();
}

}  // namespace

void grapheme_bounds(std::string_view text, std::vector<uint32_t>& bounds) {
  bounds.clear();
  const auto len = static_cast<uint32_t>(text.size());
  // In ASCII every character is a cluster of its own, except CR LF.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    bounds.resize(len + 1);
    size_t count = 0;
    for (uint32_t i = 0; i < len; ++i) {
      if (i > 0 && text[i] == '\n' && text[i - 1] == '\r') continue;
      bounds[count++] = i;
    }
    bounds[count++] = len;
    bounds.resize(count);
    return;
  }
  // Characters whose break property is Other (ideographs, most letters) are clusters of their own unless a
  // neighbour extends or joins them; texts made only of them need no break iterator.
  bool all_other = true;
  for (size_t pos = 0; pos < text.size() && all_other;) {
    const auto c = static_cast<UChar32>(next_scalar(text, pos));
    all_other = known_break_other(static_cast<char32_t>(c)) ||
                u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
  }
  if (all_other) {
    for (size_t pos = 0; pos < text.size();) {
      bounds.push_back(static_cast<uint32_t>(pos));
      next_scalar(text, pos);
    }
    bounds.push_back(len);
    return;
  }
  UErrorCode st = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &st);
  UBreakIterator* iter = thread_iterator();
  ubrk_setUText(iter, &ut, &st);
  if (U_FAILURE(st)) fatal("cannot segment a text into graphemes");
  for (int32_t b = ubrk_first(iter); b != UBRK_DONE; b = ubrk_next(iter)) bounds.push_back(static_cast<uint32_t>(b));
  utext_close(&ut);
  if (bounds.empty() || bounds.back() != len) bounds.push_back(len);
}

char32_t next_scalar_multibyte(std::string_view text, size_t& pos) {
  UChar32 c;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  U8_NEXT_OR_FFFD(s, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace klib
