/*
 * Splits a language tag at its hyphens and reads the pieces strictly from left to right, each
 * optional part being taken only if the next piece has its shape. Storing the parts in one letter
 * case lets matches compare them with plain equality.
 */
#include "kgui/localization/language_tag.h"

#include <algorithm>

namespace kgui {
namespace {

bool all_of(std::string_view s, int (*pred)(int)) {
  // The character functions are undefined for negative values, which a plain char above 127 can
  // have, hence the cast.
  return std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}
bool is_alpha(std::string_view s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max && all_of(s, isalpha);
}
bool is_digits(std::string_view s, size_t n) { return s.size() == n && all_of(s, isdigit); }
bool is_variant(std::string_view s) {
  if (!all_of(s, isalnum)) return false;
  // The leading digit tells a four-character variant such as "1996" from a script such as "Hans".
  return (s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && isdigit(static_cast<unsigned char>(s[0])));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<LanguageTag> LanguageTag::parse(std::string_view text) {
  std::vector<std::string_view> subtags;
  for (size_t start = 0;;) {
    size_t end = text.find('-', start);
    std::string_view s = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty piece comes from empty text, a doubled hyphen or one at either end. The first piece
    // is checked too, so subtags[0] exists below.
    if (s.empty() || s.size() > 8 || !all_of(s, isalnum)) return std::nullopt;
    subtags.push_back(s);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  LanguageTag tag;
  size_t i = 0;
  if (!is_alpha(subtags[0], 2, 8) || subtags[0].size() == 4) return std::nullopt;
  tag.language = lower(subtags[i++]);
  if (tag.language.size() <= 3) {
    // Three letters cannot be a script or a two-letter region, so "yue" in "zh-yue-Hant" is taken
    // here without ambiguity.
    while (i < subtags.size() && tag.extlangs.size() < 3 && is_alpha(subtags[i], 3, 3)) {
      tag.extlangs.push_back(lower(subtags[i++]));
    }
  }
  if (i < subtags.size() && is_alpha(subtags[i], 4, 4)) {
    tag.script = lower(subtags[i++]);
    tag.script[0] = static_cast<char>(toupper(static_cast<unsigned char>(tag.script[0])));
  }
  if (i < subtags.size() && (is_alpha(subtags[i], 2, 2) || is_digits(subtags[i], 3))) tag.region = upper(subtags[i++]);
  while (i < subtags.size() && is_variant(subtags[i])) tag.variants.push_back(lower(subtags[i++]));
  // What is left must be extensions (a singleton other than x, then subtags of 2-8) or a private-use part.
  while (i < subtags.size()) {
    if (subtags[i].size() != 1) return std::nullopt;
    bool private_use = subtags[i][0] == 'x' || subtags[i][0] == 'X';
    size_t n = 0;
    // An extension ends at the next one-character subtag, while x takes everything to the end. In
    // "u-co-pinyin-x-mine", u counts 2 and x counts 1; a bare "en-u" counts 0 and is refused.
    for (++i; i < subtags.size() && (private_use || subtags[i].size() >= 2); ++i) ++n;
    if (n == 0) return std::nullopt;
    if (private_use) break;
  }
  if (i != subtags.size()) return std::nullopt;
  return tag;
}

bool LanguageTag::matches(const LanguageTag& tag) const {
  // Lists are compared whole, so a range with one variant does not match a tag that has that
  // variant and another.
  auto field = [](const auto& mine, const auto& theirs) { return mine.empty() || mine == theirs; };
  return language == tag.language && field(extlangs, tag.extlangs) && field(script, tag.script) &&
         field(region, tag.region) && field(variants, tag.variants);
}

}  // namespace kgui
