#include "kgui/localization/localization.h"

#include <fmt/format.h>

namespace kgui {

const std::vector<std::string>* TextLookup::find(uint32_t id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second;
}

std::string Localization::translate(const TextLookup& lookup, const LcText& text) {
  const std::vector<std::string>* pieces = lookup.find(text.key);
  if (!pieces) return fmt::format("Localization translate error (key {}): key not found.", text.key);
  if (text.replaces.size() + 1 != pieces->size()) {
    return fmt::format("Localization translate error (key {}): Unmatched replace count: required: {}, provides: {}",
                       text.key, static_cast<long>(pieces->size()) - 1, text.replaces.size());
  }
  std::string out = (*pieces)[0];
  for (size_t i = 1; i < pieces->size(); ++i) out += text.replaces[i - 1] + (*pieces)[i];
  return out;
}

}  // namespace kgui
