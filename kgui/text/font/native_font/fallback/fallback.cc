/*
 * Sorts a text into emoji or a script, and a locale tag into a region class, then turns these into
 * ordered lists of font family names. A caller classifies the text and passes the resulting script
 * on; the scripts of Chinese, Japanese and Korean go through a region table, the others through a
 * table with one row per script. The list functions append to the caller's list and leave its
 * earlier entries alone, so the order of calls sets the order of names. The code reads constant
 * tables and keeps no state between calls.
 */
#include "kgui/text/font/native_font/fallback/fallback.h"

#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace kgui {
namespace {

// has_emoji_presentation bisects this table, so the ranges must stay sorted by their start and
// must not overlap.
constexpr std::pair<char32_t, char32_t> kEmojiPresentation[] = {
#include "kgui/text/font/native_font/fallback/emoji_presentation_table.inc"
};

// Where the text runs out or holds an invalid sequence, U_SENTINEL (<0) comes back.
UChar32 next_char(std::string_view text, int32_t& i) {
  UChar32 c;
  // U8_NEXT reads the first byte unchecked, so i must be below the text's length on entry. It
  // moves i past at least one byte even for an invalid sequence, so a loop over the text ends.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

struct RegionFamilies {
  std::string_view sans, serif;
};
// Indexed by LocaleClass.
constexpr RegionFamilies kRegion[] = {
    {"Noto Sans CJK JP", "Noto Serif CJK JP"}, {"Noto Sans CJK KR", "Noto Serif CJK KR"},
    {"Noto Sans CJK HK", "Noto Serif CJK HK"}, {"Noto Sans CJK TC", "Noto Serif CJK TC"},
    {"Noto Sans CJK SC", "Noto Serif CJK SC"},
};

// Both variants get these names, so a Serif list also begins with them.
constexpr std::string_view kHead[] = {"Noto Sans", "DejaVu Sans Mono", "Noto Color Emoji", "DejaVu Sans",
                                      "Noto Sans Symbols2"};

struct ScriptFamilies {
  UScriptCode script;
  std::string_view sans, serif;
  bool then_simplified_chinese = false;  // Yi: the Simplified Chinese region family follows
};
// The lookup stops at the first match, so a script needs one row at most. Where both columns name
// the same family, as for Tibetan, the variant makes no difference. Hangul, Han, Hiragana and
// Katakana have no row because script_fallback_families handles them before it searches here.
constexpr ScriptFamilies kScripts[] = {
    {USCRIPT_ADLAM, "Noto Sans Adlam", "Noto Serif Adlam"},
    {USCRIPT_ARABIC, "Noto Sans Arabic", "Noto Naskh Arabic"},
    {USCRIPT_ARMENIAN, "Noto Sans Armenian", "Noto Serif Armenian"},
    {USCRIPT_BENGALI, "Noto Sans Bengali", "Noto Serif Bengali"},
    {USCRIPT_BUHID, "Noto Sans Buhid", "Noto Serif Buhid"},
    {USCRIPT_CHAKMA, "Noto Sans Chakma", "Noto Serif Chakma"},
    {USCRIPT_CANADIAN_ABORIGINAL, "Noto Sans Canadian Aboriginal", "Noto Sans Canadian Aboriginal"},
    {USCRIPT_DEVANAGARI, "Noto Sans Devanagari", "Noto Serif Devanagari"},
    {USCRIPT_ETHIOPIC, "Noto Sans Ethiopic", "Noto Serif Ethiopic"},
    {USCRIPT_GOTHIC, "Noto Sans Gothic", "Noto Serif Gothic"},
    {USCRIPT_GRANTHA, "Noto Sans Grantha", "Noto Serif Grantha"},
    {USCRIPT_GUJARATI, "Noto Sans Gujarati", "Noto Serif Gujarati"},
    {USCRIPT_GURMUKHI, "Noto Sans Gurmukhi", "Noto Serif Gurmukhi"},
    {USCRIPT_HANUNOO, "Noto Sans Hanunoo", "Noto Serif Hanunoo"},
    {USCRIPT_HEBREW, "Noto Sans Hebrew", "Noto Serif Hebrew"},
    {USCRIPT_JAVANESE, "Noto Sans Javanese", "Noto Serif Javanese"},
    {USCRIPT_KHMER, "Noto Sans Khmer", "Noto Serif Khmer"},
    {USCRIPT_KANNADA, "Noto Sans Kannada", "Noto Serif Kannada"},
    {USCRIPT_LANNA, "Noto Sans Tai Tham", "Noto Serif Tai Tham"},
    {USCRIPT_LAO, "Noto Sans Lao", "Noto Serif Lao"},
    {USCRIPT_MALAYALAM, "Noto Sans Malayalam", "Noto Serif Malayalam"},
    {USCRIPT_MONGOLIAN, "Noto Sans Mongolian", "Noto Serif Mongolian"},
    {USCRIPT_MYANMAR, "Noto Sans Myanmar", "Noto Serif Myanmar"},
    {USCRIPT_ORIYA, "Noto Sans Oriya", "Noto Serif Oriya"},
    {USCRIPT_SINHALA, "Noto Sans Sinhala", "Noto Serif Sinhala"},
    {USCRIPT_SYRIAC, "Noto Sans Syriac", "Noto Serif Syriac"},
    {USCRIPT_TAGBANWA, "Noto Sans Tagbanwa", "Noto Serif Tagbanwa"},
    {USCRIPT_TAI_LE, "Noto Sans Tai Le", "Noto Serif Tai Le"},
    {USCRIPT_TAMIL, "Noto Sans Tamil", "Noto Serif Tamil"},
    {USCRIPT_TAI_VIET, "Noto Sans Tai Viet", "Noto Serif Tai Viet"},
    {USCRIPT_TELUGU, "Noto Sans Telugu", "Noto Serif Telugu"},
    {USCRIPT_TIFINAGH, "Noto Sans Tifinagh", "Noto Serif Tifinagh"},
    {USCRIPT_TAGALOG, "Noto Sans Tagalog", "Noto Serif Tagalog"},
    {USCRIPT_THAANA, "Noto Sans Thaana", "Noto Serif Thaana"},
    {USCRIPT_THAI, "Noto Sans Thai", "Noto Serif Thai"},
    {USCRIPT_TIBETAN, "Noto Serif Tibetan", "Noto Serif Tibetan"},
    {USCRIPT_VAI, "Noto Sans Vai", "Noto Serif Vai"},
    {USCRIPT_YI, "Noto Sans Yi", "Noto Serif Yi", true},
};

std::string_view pick(FamilyVariant v, std::string_view sans, std::string_view serif) {
  return v == FamilyVariant::Sans ? sans : serif;
}

}  // namespace

std::span<const std::pair<char32_t, char32_t>> emoji_presentation_ranges() { return kEmojiPresentation; }

bool has_emoji_presentation(char32_t c) {
  // upper_bound finds the first range that starts after c, so the range before it is the one
  // candidate. With the range 231A to 231B, c = 231B is inside, while 231C lands on the same range
  // but lies past its end. A c below the first range gives begin(), which has no predecessor.
  auto it = std::upper_bound(std::begin(kEmojiPresentation), std::end(kEmojiPresentation), c,
                             [](char32_t v, const auto& r) { return v < r.first; });
  return it != std::begin(kEmojiPresentation) && c <= std::prev(it)->second;
}

ScriptClass classify_script(std::string_view text) {
  int32_t i = 0;
  UChar32 first = -1;
  while (i < static_cast<int32_t>(text.size())) {
    UChar32 c = next_char(text, i);
    // An invalid sequence counts as U+FFFD, so it can still be the first character and decide the
    // script.
    if (c < 0) c = 0xFFFD;
    if (first < 0) first = c;
    // The scan goes on past the first character because an emoji further back overrides the
    // script: "a" followed by U+1F600 is emoji.
    if (has_emoji_presentation(static_cast<char32_t>(c))) return {true, kNoScript};
  }
  if (first < 0) return {false, kNoScript};
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(first, &status);
  if (U_FAILURE(status)) script = USCRIPT_UNKNOWN;
  return {false, static_cast<uint8_t>(script)};
}

LocaleClass classify_locale(std::string_view locale) {
  if (locale == "zh-HK") return LocaleClass::HongKong;
  if (locale == "zh-TW") return LocaleClass::Taiwan;
  // Without a hyphen find gives npos and the whole tag is the language: "ja-JP" becomes "ja", but
  // "jav" stays "jav" and ends as Other.
  std::string_view language = locale.substr(0, locale.find('-'));
  if (language == "ja") return LocaleClass::Japanese;
  if (language == "ko") return LocaleClass::Korean;
  return LocaleClass::Other;
}

void region_families_in_locale_order(FamilyVariant variant, std::string_view locale, FamilyList& list) {
  // An index, not an iterator, since push_back may move the storage. Duplicates are looked for
  // from here on, so a name the caller already had is still appended.
  size_t start = list.size();
  auto append = [&](LocaleClass c) {
    const RegionFamilies& r = kRegion[static_cast<size_t>(c)];
    std::string_view name = pick(variant, r.sans, r.serif);
    if (std::find(list.begin() + static_cast<ptrdiff_t>(start), list.end(), name) == list.end()) list.push_back(name);
  };
  append(classify_locale(locale));
  // The locale's own class comes round again here and is skipped: "zh-TW" gives TC, then SC, HK,
  // JP, KR.
  for (LocaleClass c :
       {LocaleClass::Other, LocaleClass::Taiwan, LocaleClass::HongKong, LocaleClass::Japanese, LocaleClass::Korean}) {
    append(c);
  }
}

void default_fallback_families(FamilyVariant variant, std::string_view locale, FamilyList& list) {
  list.insert(list.end(), std::begin(kHead), std::end(kHead));
  region_families_in_locale_order(variant, locale, list);
}

void script_fallback_families(FamilyVariant variant, uint8_t script, std::string_view locale, FamilyList& list) {
  switch (script) {
    // Hangul and kana fix the language themselves, so the locale argument counts for Han alone.
    case USCRIPT_HANGUL: return region_families_in_locale_order(variant, "ko", list);
    case USCRIPT_HAN: return region_families_in_locale_order(variant, locale, list);
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA: return region_families_in_locale_order(variant, "ja", list);
    default: break;
  }
  for (const ScriptFamilies& s : kScripts) {
    if (s.script != script) continue;
    list.push_back(pick(variant, s.sans, s.serif));
    if (s.then_simplified_chinese) {
      const RegionFamilies& sc = kRegion[static_cast<size_t>(LocaleClass::Other)];
      list.push_back(pick(variant, sc.sans, sc.serif));
    }
    return;
  }
}

}  // namespace kgui
