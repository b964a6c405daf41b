#include "kgui/text/tools/word_segments.h"

#include <unicode/uchar.h>

#include <array>

#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui {
namespace {

struct Char {
  UWordBreakValues wb;
  size_t start;
};

UWordBreakValues icu_word_break(char32_t c) {
  return static_cast<UWordBreakValues>(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_WORD_BREAK));
}

// Every boundary test looks at up to six characters: ASCII, most of them, skip ICU's property trie.
UWordBreakValues word_break_of(char32_t c) {
  static const auto ascii = [] {
    std::array<UWordBreakValues, 128> t{};
    for (char32_t a = 0; a < 128; ++a) t[a] = icu_word_break(a);
    return t;
  }();
  return c < 128 ? ascii[c] : icu_word_break(c);
}

// The character that ends at `pos` (> 0).
Char char_before(std::string_view text, size_t pos) {
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  size_t p = start;
  return {word_break_of(klib::next_scalar(text, p)), start};
}

// The character that starts at `pos` (< size); `pos` moves past it.
UWordBreakValues char_at(std::string_view text, size_t& pos) { return word_break_of(klib::next_scalar(text, pos)); }

bool is_newline(UWordBreakValues w) { return w == U_WB_NEWLINE || w == U_WB_CR || w == U_WB_LF; }
bool is_ignorable(UWordBreakValues w) { return w == U_WB_EXTEND || w == U_WB_FORMAT || w == U_WB_ZWJ; }
bool is_ah_letter(UWordBreakValues w) { return w == U_WB_ALETTER || w == U_WB_HEBREW_LETTER; }
bool is_mid_num_let_q(UWordBreakValues w) { return w == U_WB_MIDNUMLET || w == U_WB_SINGLE_QUOTE; }

// Extend, Format and ZWJ belong to the character before them (WB4), except at the text's start or after a
// line break, where the first of them stands for the run. The character the rules see before `pos` (> 0).
Char effective_before(std::string_view text, size_t pos) {
  Char c = char_before(text, pos);
  while (is_ignorable(c.wb) && c.start > 0) {
    const Char before = char_before(text, c.start);
    if (is_newline(before.wb)) break;
    c = before;
  }
  return c;
}

constexpr UWordBreakValues kNoWordBreak = U_WB_OTHER;

// The character the rules see after the one that ends at `pos`: the next one that is not absorbed.
UWordBreakValues effective_after(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const UWordBreakValues w = char_at(text, pos);
    if (!is_ignorable(w)) return w;
  }
  return kNoWordBreak;
}

}  // namespace

bool is_word_boundary(std::string_view text, size_t pos) {
  if (pos == 0 || pos >= text.size()) return true;
  const Char raw_prev = char_before(text, pos);
  size_t after_next = pos;
  const char32_t next_c = klib::next_scalar(text, after_next);
  const UWordBreakValues prev = raw_prev.wb;
  const UWordBreakValues next = word_break_of(next_c);
  if (prev == U_WB_CR && next == U_WB_LF) return false;   // WB3
  if (is_newline(prev) || is_newline(next)) return true;  // WB3a, WB3b
  if (prev == U_WB_ZWJ && u_hasBinaryProperty(static_cast<UChar32>(next_c), UCHAR_EXTENDED_PICTOGRAPHIC)) {
    return false;  // WB3c
  }
  if (prev == U_WB_WSEGSPACE && next == U_WB_WSEGSPACE) return false;  // WB3d
  if (is_ignorable(next)) return false;                                // WB4

  const Char l = effective_before(text, pos);
  const UWordBreakValues r = next;
  // The characters beyond l and r, looked up only by the rules that need them.
  const auto ll = [&] { return l.start > 0 ? effective_before(text, l.start).wb : kNoWordBreak; };
  const auto rr = [&] { return effective_after(text, after_next); };
  const bool l_mid_letter = l.wb == U_WB_MIDLETTER || is_mid_num_let_q(l.wb);
  const bool r_mid_letter = r == U_WB_MIDLETTER || is_mid_num_let_q(r);
  const bool l_mid_num = l.wb == U_WB_MIDNUM || is_mid_num_let_q(l.wb);
  const bool r_mid_num = r == U_WB_MIDNUM || is_mid_num_let_q(r);

  if (is_ah_letter(l.wb) && is_ah_letter(r)) return false;                                               // WB5
  if (is_ah_letter(l.wb) && r_mid_letter && is_ah_letter(rr())) return false;                            // WB6
  if (l_mid_letter && is_ah_letter(r) && is_ah_letter(ll())) return false;                               // WB7
  if (l.wb == U_WB_HEBREW_LETTER && r == U_WB_SINGLE_QUOTE) return false;                                // WB7a
  if (l.wb == U_WB_HEBREW_LETTER && r == U_WB_DOUBLE_QUOTE && rr() == U_WB_HEBREW_LETTER) return false;  // WB7b
  if (l.wb == U_WB_DOUBLE_QUOTE && r == U_WB_HEBREW_LETTER && ll() == U_WB_HEBREW_LETTER) return false;  // WB7c
  if (l.wb == U_WB_NUMERIC && r == U_WB_NUMERIC) return false;                                           // WB8
  if (is_ah_letter(l.wb) && r == U_WB_NUMERIC) return false;                                             // WB9
  if (l.wb == U_WB_NUMERIC && is_ah_letter(r)) return false;                                             // WB10
  if (l_mid_num && r == U_WB_NUMERIC && ll() == U_WB_NUMERIC) return false;                              // WB11
  if (l.wb == U_WB_NUMERIC && r_mid_num && rr() == U_WB_NUMERIC) return false;                           // WB12
  if (l.wb == U_WB_KATAKANA && r == U_WB_KATAKANA) return false;                                         // WB13
  if (r == U_WB_EXTENDNUMLET &&
      (is_ah_letter(l.wb) || l.wb == U_WB_NUMERIC || l.wb == U_WB_KATAKANA || l.wb == U_WB_EXTENDNUMLET)) {
    return false;  // WB13a
  }
  if (l.wb == U_WB_EXTENDNUMLET && (is_ah_letter(r) || r == U_WB_NUMERIC || r == U_WB_KATAKANA)) return false;  // WB13b
  if (l.wb == U_WB_REGIONAL_INDICATOR && r == U_WB_REGIONAL_INDICATOR) {  // WB15, WB16
    // Regional indicators pair up from the start of their run: no break inside a pair.
    size_t run = 1;
    for (Char c = l; c.start > 0;) {
      c = effective_before(text, c.start);
      if (c.wb != U_WB_REGIONAL_INDICATOR) break;
      ++run;
    }
    return run % 2 == 0;
  }
  return true;  // WB999
}

size_t next_word_boundary(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size();
  do {
    klib::next_scalar(text, pos);
  } while (pos < text.size() && !is_word_boundary(text, pos));
  return pos;
}

size_t prev_word_boundary(std::string_view text, size_t pos) {
  if (pos == 0) return 0;
  do {
    pos = char_before(text, pos).start;
  } while (pos > 0 && !is_word_boundary(text, pos));
  return pos;
}

void word_bounds(std::string_view text, std::vector<uint32_t>& bounds) {
  bounds.assign(1, 0);
  for (size_t pos = 0; pos < text.size();) {
    pos = next_word_boundary(text, pos);
    bounds.push_back(static_cast<uint32_t>(pos));
  }
}

}  // namespace kgui
