/*
 * Works out which character an iteration mark repeats, using a kana's place in its voicing row to
 * add voicing or refuse the repeat.
 */
#include "kfull_text/lang_base/ja.h"

#include <unicode/uscript.h>

namespace kfull_text {

std::optional<uint32_t> voicing_remainder(char32_t c) {
  // Small っ (U+3063) breaks the plain/voiced alternation, so counting restarts at つ: づ gives
  // (0x3065 - 0x3064) % 2 = 1.
  if (c >= 0x304B && c <= 0x3069 && c != 0x3063) return c < 0x3064 ? (c - 0x304B) % 2 : (c - 0x3064) % 2;
  if (c >= 0x306F && c <= 0x307D) return (c - 0x306F) % 3;
  return std::nullopt;
}

bool is_han(char32_t c) {
  UErrorCode st = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &st) == USCRIPT_HAN;
}

std::optional<char32_t> resolve_iteration_mark(char32_t p, char32_t mark) {
  if (mark == 0x3005) return is_han(p) ? std::optional(p) : std::nullopt;
  std::optional<uint32_t> r;
  if (mark == 0x309D || mark == 0x309E) {
    r = voicing_remainder(p);
  } else if (mark == 0x30FD || mark == 0x30FE) {
    if ((p >= 0x30AB && p <= 0x30C9) || (p >= 0x30CF && p <= 0x30DD)) r = voicing_remainder(p - 0x60);
  } else {
    return std::nullopt;
  }
  if (!r || *r == 2) return std::nullopt;
  const bool voiced = mark == 0x309E || mark == 0x30FE;
  // The voiced form directly follows the plain one: か (U+304B) with ゞ gives U+304C, が.
  return voiced && *r == 0 ? p + 1 : p;
}

}  // namespace kfull_text
