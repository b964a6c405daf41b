/*
 * Checks the script, emoji and locale classifiers and the family lists built from them, first
 * against tables of expected values and then against the fonts installed on the machine. The last
 * test needs a working fontconfig setup with the Debian font packages, while the others depend on
 * no installed font.
 */
#include "kgui/text/font/native_font/fallback/fallback.h"

#include <unicode/uscript.h>

#include <set>
#include <string>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace kgui {
namespace {

TEST(ClassifyScript, EmojiPresentationAnywhereElseTheFirstCharactersScript) {
  struct Case {
    const char* text;
    bool emoji;
    uint8_t script;
  };
  const Case cases[] = {
      {"a\xF0\x9F\x98\x80", true, kNoScript},   // a U+1F600
      {"\xE2\x98\xBA", false, USCRIPT_COMMON},  // U+263A has no Emoji_Presentation
      {"", false, kNoScript},
      {"\xE0\xB8\x81", false, USCRIPT_THAI},             // U+0E01
      {"\xE6\xBC\xA2\xE3\x81\x82", false, USCRIPT_HAN},  // U+6F22 U+3042: the first character decides
      {"\xF0\x9F\xA5\xBA", false, USCRIPT_COMMON},       // U+1F97A: an emoji of Unicode 11
      {"\xCC\x81", false, USCRIPT_INHERITED},            // U+0301
  };
  // The script is compared for non-emoji results alone, as it carries no meaning once a text is
  // emoji.
  for (const Case& c : cases) {
    ScriptClass got = classify_script(c.text);
    EXPECT_EQ(got.emoji, c.emoji) << c.text;
    if (!c.emoji) {
      EXPECT_EQ(got.script, c.script) << c.text;
    }
  }
  // Equality ignores the script when both sides are emoji, but the emoji flag itself must agree.
  EXPECT_EQ((ScriptClass{true, 1}), (ScriptClass{true, 2}));
  EXPECT_NE((ScriptClass{true, 1}), (ScriptClass{false, 1}));
}

TEST(ClassifyScript, TableIsUnicode10EmojiPresentation) {
  auto ranges = emoji_presentation_ranges();
  ASSERT_EQ(ranges.size(), 75u);
  EXPECT_EQ(ranges.front(), (std::pair<char32_t, char32_t>{0x231A, 0x231B}));
  EXPECT_EQ(ranges.back(), (std::pair<char32_t, char32_t>{0x1F9D0, 0x1F9E6}));
  // The strict gap proves three things at once: the ranges are sorted, do not overlap, and
  // neighbours that touch have been merged into one. The binary search relies on the first two.
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_GT(ranges[i].first, ranges[i - 1].second + 1);
  for (char32_t c : {0x231Au, 0x231Bu, 0x1F600u, 0x1F9E6u}) EXPECT_TRUE(has_emoji_presentation(c)) << uint32_t(c);
  // These include the values just outside the first range and just past the last one; 0 lies below
  // the whole table, where the search finds no preceding range.
  for (char32_t c : {0x2319u, 0x231Cu, 0x263Au, 0x1F9E7u, 0x1F97Au, 0u})
    EXPECT_FALSE(has_emoji_presentation(c)) << uint32_t(c);
}

TEST(ClassifyLocale, ExactRegionsThenLanguage) {
  struct Case {
    const char* tag;
    LocaleClass expected;
  };
  // "zh-Hant-TW" is no exact match for "zh-TW" and so falls to Other, and "jav" makes sure that
  // the language is compared whole and not by its first two letters.
  const Case cases[] = {
      {"zh-HK", LocaleClass::HongKong}, {"zh-TW", LocaleClass::Taiwan}, {"ja", LocaleClass::Japanese},
      {"ja-JP", LocaleClass::Japanese}, {"ko-KR", LocaleClass::Korean}, {"zh-Hant-TW", LocaleClass::Other},
      {"zh-Hant", LocaleClass::Other},  {"zh-CN", LocaleClass::Other},  {"jav", LocaleClass::Other},
      {"en-US", LocaleClass::Other},    {"", LocaleClass::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_locale(c.tag), c.expected) << c.tag;
}

// Written out again instead of shared with the code under test, so that a changed name or order
// there fails here.
const FamilyList kHead = {"Noto Sans", "DejaVu Sans Mono", "Noto Color Emoji", "DejaVu Sans", "Noto Sans Symbols2"};

FamilyList with_head(FamilyList tail) {
  FamilyList all = kHead;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

TEST(FallbackFamilies, DefaultListsFollowTheLocale) {
  const FamilyList japanese =
      with_head({"Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK HK", "Noto Sans CJK KR"});
  const FamilyList simplified =
      with_head({"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK HK", "Noto Sans CJK JP", "Noto Sans CJK KR"});
  const FamilyList taiwan =
      with_head({"Noto Sans CJK TC", "Noto Sans CJK SC", "Noto Sans CJK HK", "Noto Sans CJK JP", "Noto Sans CJK KR"});
  struct Case {
    const char* locale;
    const FamilyList& expected;
  };
  // "ja" and "ja-JP" must give one list, and so must "en-US" and "zh-Hant-TW", since both of these
  // are classed as Other.
  const Case cases[] = {
      {"ja", japanese}, {"ja-JP", japanese}, {"en-US", simplified}, {"zh-TW", taiwan}, {"zh-Hant-TW", simplified}};
  for (const Case& c : cases) {
    FamilyList got;
    default_fallback_families(FamilyVariant::Sans, c.locale, got);
    EXPECT_EQ(got, c.expected) << c.locale;
  }
}

TEST(FallbackFamilies, ScriptListsAppendToWhatIsThere) {
  struct Case {
    const char* text;
    FamilyVariant variant;
    const char* locale;
    FamilyList expected;
  };
  const Case cases[] = {
      // Katakana: the Japanese order whatever the locale.
      {"\xE3\x82\xA2",
       FamilyVariant::Serif,
       "zh-TW",
       {"Noto Serif CJK JP", "Noto Serif CJK SC", "Noto Serif CJK TC", "Noto Serif CJK HK", "Noto Serif CJK KR"}},
      {"\xEA\xB0\x80",
       FamilyVariant::Sans,
       "en-US",  // Hangul
       {"Noto Sans CJK KR", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK HK", "Noto Sans CJK JP"}},
      {"\xE0\xB8\x81", FamilyVariant::Sans, "en-US", {"Noto Sans Thai"}},
      {"\xD8\xA8", FamilyVariant::Serif, "en-US", {"Noto Naskh Arabic"}},
      {"\xEA\x80\x80", FamilyVariant::Sans, "ja", {"Noto Sans Yi", "Noto Sans CJK SC"}},
      {"\xE0\xBD\x80", FamilyVariant::Sans, "en-US", {"Noto Serif Tibetan"}},
      {"a", FamilyVariant::Sans, "en-US", {}},
      {"", FamilyVariant::Serif, "en-US", {}},
  };
  for (const Case& c : cases) {
    // In the Hangul case this same name is expected a second time, which shows that duplicates are
    // judged within one call.
    FamilyList got = {"Noto Sans CJK KR"};  // earlier entries neither count nor change
    script_fallback_families(c.variant, classify_script(c.text).script, c.locale, got);
    FamilyList expected = {"Noto Sans CJK KR"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(got, expected) << c.text;
  }
}

// Every family of the lists that Debian's font packages ship resolves to itself: a misspelt name would
// silently fall through to another face. The names below keep the tables' own Noto names for which no
// package of Debian 12 has a face.
TEST(FallbackFamilies, NamesResolveThroughTheSystemsFontconfig) {
  // The comparison below works both ways: a family listed here that begins to resolve fails the
  // test too, so the set has to shrink when a package gains the face.
  const std::set<std::string_view> unshipped = {
      "Noto Serif Adlam",    "Noto Serif Buhid",    "Noto Serif Chakma",    "Noto Serif Gothic",   "Noto Serif Hanunoo",
      "Noto Serif Javanese", "Noto Serif Tai Tham", "Noto Serif Mongolian", "Noto Serif Oriya",    "Noto Serif Syriac",
      "Noto Serif Tagbanwa", "Noto Serif Tai Le",   "Noto Serif Tai Viet",  "Noto Serif Tifinagh", "Noto Serif Tagalog",
      "Noto Serif Thaana",   "Noto Serif Vai",      "Noto Serif Yi"};
  std::set<std::string_view> names;
  for (FamilyVariant v : {FamilyVariant::Sans, FamilyVariant::Serif}) {
    // One locale for each LocaleClass, so each region family takes its turn at the front.
    for (const char* locale : {"ja", "ko", "zh-HK", "zh-TW", "en"}) {
      FamilyList list;
      default_fallback_families(v, locale, list);
      names.insert(list.begin(), list.end());
    }
    // One locale is enough here, because it affects Han alone and the default lists above already
    // hold the region families. The counter is 8 bits wide, so the loop ends only while
    // USCRIPT_CODE_LIMIT stays below 256.
    for (uint8_t script = 0; script < USCRIPT_CODE_LIMIT; ++script) {
      FamilyList list;
      script_fallback_families(v, script, "en", list);
      names.insert(list.begin(), list.end());
    }
  }
  FcConfig* config = FcInitLoadConfigAndFonts();
  ASSERT_NE(config, nullptr);
  for (std::string_view name : names) {
    // fontconfig wants a NUL-terminated string, which a string_view does not promise.
    std::string family(name);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Both substitutions have to run before FcFontMatch, which expects a pattern already completed
    // by the configuration and the defaults.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    // FcFontMatch picks the closest font even when the family is absent, so a match alone proves
    // nothing and the returned name must be compared.
    FcPattern* match = FcFontMatch(config, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcChar8* got = nullptr;
    // The string belongs to the match, so it is compared before the pattern is destroyed.
    FcPatternGetString(match, FC_FAMILY, 0, &got);
    bool resolves = got && family == reinterpret_cast<const char*>(got);
    EXPECT_EQ(resolves, !unshipped.contains(name)) << family;
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
}

}  // namespace
}  // namespace kgui
