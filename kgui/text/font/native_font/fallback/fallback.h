#pragma once

// Script classes of texts and the fallback family lists per script and locale.
//
//   ScriptClass c = classify_script("a😀");                  // Emoji
//   std::vector<std::string_view> families;
//   script_fallback_families(FamilyVariant::Sans, c.script, "zh-TW", families);  // Han: CJK TC first
//   default_fallback_families(FamilyVariant::Sans, "ja", families);
//
// The lists name the families of Debian's font packages: Noto Sans for Latin, DejaVu Sans Mono, Noto Color
// Emoji, DejaVu Sans, Noto Sans Symbols2, the regional Noto CJK faces, and the fonts-noto-core family of each
// script. Names are static strings: the appended views live for the whole run.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kgui {

// The script value of a text with no characters.
inline constexpr uint8_t kNoScript = 254;

// Emoji, or a script (ICU's UScriptCode, or kNoScript).
struct ScriptClass {
  bool emoji = false;
  uint8_t script = kNoScript;
  friend bool operator==(const ScriptClass& a, const ScriptClass& b) {
    return a.emoji == b.emoji && (a.emoji || a.script == b.script);
  }
};

// Emoji when any character has Emoji_Presentation (Unicode 10.0); otherwise the script of the first character.
ScriptClass classify_script(std::string_view text);

// The Unicode 10.0 Emoji_Presentation ranges, sorted, inclusive.
std::span<const std::pair<char32_t, char32_t>> emoji_presentation_ranges();
bool has_emoji_presentation(char32_t c);

enum class LocaleClass : uint8_t { Japanese, Korean, HongKong, Taiwan, Other };
// "zh-HK" and "zh-TW" exactly; else by the two-letter language subtag "ja" or "ko"; anything else is Other
// (served as Simplified Chinese).
LocaleClass classify_locale(std::string_view locale);

enum class FamilyVariant : uint8_t { Sans, Serif };
using FamilyList = std::vector<std::string_view>;

// The region families of the locale's class first, then those of Simplified Chinese, Taiwan, Hong Kong,
// Japanese and Korean, each once among the families this call appends.
void region_families_in_locale_order(FamilyVariant variant, std::string_view locale, FamilyList& list);
// The five head families, then the region families in locale order.
void default_fallback_families(FamilyVariant variant, std::string_view locale, FamilyList& list);
// The script's own families; Hangul, Han, Hiragana and Katakana take the region families ("ko", the given
// locale, "ja"). A script without families (Latin, no script) appends nothing.
void script_fallback_families(FamilyVariant variant, uint8_t script, std::string_view locale, FamilyList& list);

}  // namespace kgui
