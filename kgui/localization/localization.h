#pragma once

// Localised texts: `LcText` names a text of the text tables by id with the values for its placeholders;
// `Localization::translate` fills them in from a `TextLookup`.
//
// This is the part the widget core needs (a lookup by id and the translation); building the lookup from the
// registered text tables joins it with the language handling.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kgui {

struct LcText {
  uint32_t key = 0;
  std::vector<std::string> replaces;
};

// Texts by id, each a run of pieces between which the replacements go. Immutable once shared.
class TextLookup {
 public:
  // Keeps an earlier text of the same id.
  void insert(uint32_t id, std::vector<std::string> pieces) { by_id_.try_emplace(id, std::move(pieces)); }
  const std::vector<std::string>* find(uint32_t id) const;

 private:
  std::unordered_map<uint32_t, std::vector<std::string>> by_id_;
};

struct Localization {
  // The text, or the error text shown in its place when the key is missing or the replacement count is wrong.
  static std::string translate(const TextLookup& lookup, const LcText& text);
};

}  // namespace kgui
