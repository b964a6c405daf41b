#pragma once

// Language tags as used in a language fallback list ("zh-Hans-CN", "en-US", "de") and their matching as
// language ranges: a table language "zh-Hans" serves a wanted "zh-Hans-CN", "en-US" does not serve "en-GB".
//
// The parser reads the well-formed tags of RFC 5646 far enough to match them: language (2-3 letters, with up to
// three extended-language subtags, or 4-8 letters), script (4 letters), region (2 letters or 3 digits) and
// variants (5-8 letters or digits, or a digit and 3 letters or digits); extensions and a private-use part
// may follow and are not compared. Subtags are stored case-normalised (language lower, script title, region
// upper, variants lower), so "ZH-hans-cn" and "zh-Hans-CN" are the same tag.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kgui {

struct LanguageTag {
  std::string language;
  std::vector<std::string> extlangs;
  std::string script;
  std::string region;
  std::vector<std::string> variants;

  // Nothing when `text` is not a well-formed tag.
  static std::optional<LanguageTag> parse(std::string_view text);

  // Whether this tag, taken as a language range, matches `tag`: every subtag this one has equals `tag`'s, and
  // subtags this one lacks match anything.
  bool matches(const LanguageTag& tag) const;
};

}  // namespace kgui
