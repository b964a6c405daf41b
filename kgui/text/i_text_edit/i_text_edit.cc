/*
 * Moves through UTF-8 text by grapheme, word and script run, and hands selected text on as pieces.
 * Caret steps and deletion ends share next_caret_index, which by word walks segments until one
 * holds a letter or digit. word_range_at finds the segment touching the hit, then narrows it at
 * digit-letter joints or, on a segment boundary, grows a run of one script or one class of Common
 * characters. Selected text passes through SelectTextSink, which keeps at most one separator back
 * until content or a flush releases it.
 */
#include "kgui/text/i_text_edit/i_text_edit.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "kgui/text/font/native_font/text_chars.h"
#include "kgui/text/tools/unicode_tools.h"
#include "kgui/text/tools/word_segments.h"

namespace kgui {
namespace {

bool is_alnum(char32_t c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters: 'A' (0x41) becomes 0x61, while '@'
  // becomes 0x60 and stays outside the range.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return is_alphabetic(c) || is_numeric(c);
}
bool is_num(char32_t c) { return c < 0x80 ? (c >= '0' && c <= '9') : is_numeric(c); }
bool is_alpha(char32_t c) { return c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : is_alphabetic(c); }

bool has_alnum(std::string_view text, uint32_t a, uint32_t b) {
  for (uint32_t p = a; p < b;) {
    const TextChar c = char_at(text, p, b);
    if (is_alnum(c.value)) return true;
    p += c.len;
  }
  return false;
}

// Script with Common told apart; Inherited and unassigned characters are scripts of their own.
UScriptCode script(char32_t c) {
  UErrorCode st = U_ZERO_ERROR;
  const UScriptCode s = uscript_getScript(static_cast<UChar32>(c), &st);
  return U_FAILURE(st) ? USCRIPT_UNKNOWN : s;
}
bool common(char32_t c) { return script(c) == USCRIPT_COMMON; }

// 1 white space, 2 control, 0 other (for Common characters).
int space_class(char32_t c) {
  // White space is tested first, so a control character that is_white_space accepts counts as 1,
  // not 2.
  if (is_white_space(c)) return 1;
  if (c <= 0x1F || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return 2;
  return 0;
}

template <class In>
uint32_t run_start(std::string_view text, uint32_t p, In in) {
  while (p > 0) {
    const TextChar c = char_before(text, 0, p);
    if (!in(c.value)) break;
    p -= c.len;
  }
  return p;
}

template <class In>
uint32_t run_end(std::string_view text, uint32_t p, In in) {
  const uint32_t n = len32(text);
  while (p < n) {
    const TextChar c = char_at(text, p, n);
    if (!in(c.value)) break;
    p += c.len;
  }
  return p;
}

auto in_class(int cls) {
  // Class 2 matches nothing here, so control characters never join a run, and word_range_at must
  // handle them before it asks for one.
  return [cls](char32_t c) { return common(c) && space_class(c) != 2 && space_class(c) == cls; };
}
auto in_script(UScriptCode s) {
  return [s](char32_t c) { return script(c) == s; };
}

// Down to the start of the character `pos` falls in; the length at or past it.
uint32_t floor_char(std::string_view text, uint32_t pos) {
  if (pos >= text.size()) return len32(text);
  // A UTF-8 character has at most three trail bytes, so three steps back are enough to reach its
  // lead byte.
  for (int back = 0; back < 3 && pos > 0 && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80; ++back) --pos;
  return pos;
}

}  // namespace

std::string_view char_range_slice(std::string_view text, uint32_t a, uint32_t b) {
  const uint32_t lo = floor_char(text, std::min(a, b)), hi = floor_char(text, std::max(a, b));
  return text.substr(lo, hi - lo);
}

uint32_t forward_delete_end(std::string_view text, uint32_t caret, bool by_word) {
  return next_caret_index(text, caret, true, by_word);
}

uint32_t backward_delete_start(std::string_view text, uint32_t caret, bool by_word) {
  return next_caret_index(text, caret, false, by_word);
}

uint32_t next_caret_index(std::string_view text, uint32_t caret, bool forward, bool by_word) {
  const uint32_t n = len32(text);
  caret = std::min(caret, n);
  if (!forward) {
    if (by_word) return prev_word_start(text, caret);
    return caret == 0 ? 0 : grapheme_start(text, 0, caret);
  }
  if (!by_word) return caret >= n ? n : grapheme_end(text, caret, n);
  // Segments are counted from the caret, so a caret inside a word stops at that word's end.
  // Offsets are relative to rest, hence the caret added back. The loop needs each boundary to lie
  // beyond the one before.
  const std::string_view rest = text.substr(caret);
  for (size_t a = 0; a < rest.size();) {
    const size_t b = next_word_boundary(rest, a);
    if (has_alnum(rest, static_cast<uint32_t>(a), static_cast<uint32_t>(b))) return caret + static_cast<uint32_t>(b);
    a = b;
  }
  return n;
}

uint32_t prev_word_start(std::string_view text, uint32_t pos) {
  // Cutting the text at pos makes a word that pos falls inside count as well: for "foo  bar" and 7
  // the last segment is "ba", which gives 5.
  const std::string_view before = text.substr(0, std::min<size_t>(pos, text.size()));
  for (size_t b = before.size(); b > 0;) {
    const size_t a = prev_word_boundary(before, b);
    if (has_alnum(before, static_cast<uint32_t>(a), static_cast<uint32_t>(b))) return static_cast<uint32_t>(a);
    b = a;
  }
  return 0;
}

bool has_word(std::string_view text) { return has_alnum(text, 0, len32(text)); }

bool is_digit_letter_boundary(std::string_view text, uint32_t pos) {
  const uint32_t n = len32(text);
  if (pos == 0 || pos >= n) return false;
  const char32_t a = char_before(text, 0, pos).value;
  const char32_t b = char_at(text, pos, n).value;
  return (is_num(a) && is_alpha(b)) || (is_alpha(a) && is_num(b));
}

std::optional<TextRange> word_range_at(std::string_view text, HitPos hit) {
  const uint32_t n = len32(text);
  if (n == 0) return std::nullopt;
  const uint32_t p = std::min(hit.pos, n);
  // s starts the segment that ends at p once the text is cut there, and e is where that segment
  // ends in the uncut text. So e > p means p is inside it, and e == p means p is on a boundary:
  // "hello world" at 8 gives 6 and 11, at 5 gives 0 and 5.
  const uint32_t s = p == 0 ? 0 : static_cast<uint32_t>(prev_word_boundary(text.substr(0, p), p));
  if (s >= n) return std::nullopt;
  const uint32_t e = s + static_cast<uint32_t>(next_word_boundary(text.substr(s), 0));
  if (e < p) return std::nullopt;

  // A run of ideographs is one segment per character and is selected whole from any of its characters (the
  // boundary choice below); at the text's start the first one would otherwise be taken alone.
  if (p == 0 && e == char_at(text, 0, n).len && !common(char_at(text, 0, n).value)) {
    // A one-letter word such as the "a" of "a b" comes here too, and its run stops at the space,
    // which is Common.
    return TextRange{0, run_end(text, 0, in_script(script(char_at(text, 0, n).value)))};
  }
  if (e > p) {
    // The nearest digit-letter joint on each side of p limits the range, else the segment's own
    // ends do. In "abc123" at 4, back is 3 and fwd stays 6.
    uint32_t back = s;
    for (uint32_t q = p; q > s;) {
      q -= char_before(text, 0, q).len;
      if (q > s && is_digit_letter_boundary(text, q)) {
        back = q;
        break;
      }
    }
    uint32_t fwd = e;
    for (uint32_t q = p; q < e;) {
      q += char_at(text, q, n).len;
      if (q < e && is_digit_letter_boundary(text, q)) {
        fwd = q;
        break;
      }
    }
    // Both walks step before they test, so a joint at p itself is handled here and the side picks
    // the half: "abc123" at 3 gives [3, 6) with side true, [0, 3) with false.
    const bool at_boundary = p == s || is_digit_letter_boundary(text, p);
    const uint32_t start = at_boundary && hit.side ? p : back;
    const uint32_t end = at_boundary && p > s && !hit.side ? p : fwd;
    return start < end ? TextRange{start, end} : TextRange{s, e};
  }

  // p lies on a segment boundary (p > 0 here: an empty first segment cannot end at 0).
  const char32_t cp = char_before(text, 0, p).value;
  if (p >= n) {
    if (!common(cp)) return TextRange{run_start(text, p, in_script(script(cp))), p};
    // A run of control characters would come out empty, so the segment before p is taken instead.
    if (space_class(cp) == 2) return TextRange{s, p};
    return TextRange{run_start(text, p, in_class(space_class(cp))), p};
  }
  const char32_t cn = char_at(text, p, n).value;
  if (common(cp) && common(cn)) {
    const int a = space_class(cp), b = space_class(cn);
    if (a == 2 && b == 2) return TextRange{s, p};
    // A control character gives way to its neighbour, whichever side was hit.
    if (a == 2) return TextRange{p, run_end(text, p, in_class(b))};
    if (b == 2) return TextRange{run_start(text, p, in_class(a)), p};
    // Equal classes join across p: "a++" at 2 gives [1, 3).
    if (a == b) return TextRange{run_start(text, p, in_class(a)), run_end(text, p, in_class(b))};
    return hit.side ? TextRange{p, run_end(text, p, in_class(b))} : TextRange{run_start(text, p, in_class(a)), p};
  }
  // Where just one neighbour is Common, the other wins and the side is ignored: "hello world" at 5
  // gives [0, 5) even with side true.
  if (common(cp)) return TextRange{p, run_end(text, p, in_script(script(cn)))};
  if (common(cn)) return TextRange{run_start(text, p, in_script(script(cp))), p};
  // One script on both sides is taken whole, which joins ideographs that are separate segments.
  if (script(cp) == script(cn)) {
    return TextRange{run_start(text, p, in_script(script(cp))), run_end(text, p, in_script(script(cn)))};
  }
  return hit.side ? TextRange{p, run_end(text, p, in_script(script(cn)))}
                  : TextRange{run_start(text, p, in_script(script(cp))), p};
}

void SelectTextPiece::append(SelectTextPiece& value, SelectTextPiece piece) {
  if (piece.kind == Kind::Empty) return;
  if (value.kind == Kind::Empty) {
    value = std::move(piece);
  } else if (value.kind == Kind::List) {
    value.items.push_back(std::move(piece));
  } else {
    SelectTextPiece list = of(Kind::List);
    // The old value has to move into the list before value is overwritten, and so becomes its
    // first element.
    list.items.push_back(std::move(value));
    list.items.push_back(std::move(piece));
    value = std::move(list);
  }
}

void SelectTextPiece::write_to(std::string& out) const {
  switch (kind) {
    case Kind::Empty: break;
    case Kind::Text: out += text; break;
    case Kind::List:
      for (const SelectTextPiece& p : items) p.write_to(out);
      break;
    case Kind::Space: out += ' '; break;
    case Kind::Block:
    case Kind::Break: out += '\n'; break;
  }
}

void SelectTextSink::push(SelectTextPiece piece) {
  using Kind = SelectTextPiece::Kind;
  // A separator that is merely held also counts as a push. Pushing "a", Space, Break, "b" forwards
  // "a", holds the Space, swaps it for the Break, then forwards the Break and "b".
  untouched_ = false;
  const bool separator = piece.kind == Kind::Space || piece.kind == Kind::Break;
  if (held_) {
    if (piece.kind == Kind::Space) return;
    if (piece.kind == Kind::Break) {
      held_ = std::move(piece);
      return;
    }
    flush();
  } else if (separator) {
    held_ = std::move(piece);
    return;
  }
  consumer_(std::move(piece));
}

void SelectTextSink::flush() {
  if (!held_) return;
  SelectTextPiece p = std::move(*held_);
  // Moving out of an optional leaves it engaged, so it is reset, and before the call, so that a
  // consumer pushing back into the sink finds nothing held.
  held_.reset();
  consumer_(std::move(p));
}

void emit_range_text(std::string_view text, uint32_t a, uint32_t b, SelectTextSink& sink) {
  // An empty range still sends an empty Text piece, which counts as content and releases a held
  // separator.
  sink.push(SelectTextPiece::of_text(std::string(char_range_slice(text, a, b))));
}

}  // namespace kgui
