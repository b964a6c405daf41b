/*
 * Merges stored text tables into one lookup and fills in texts from it. build decodes each table,
 * picks a table language for each wanted one and inserts its texts; since insert keeps the first
 * text of an id, the order of tables and languages decides which text wins. Texts are stored as
 * pieces, the stretches between placeholders, and translate joins them again with the arguments in
 * between.
 */
#include "kgui/localization/localization.h"

#include <optional>

#include <fmt/format.h>

#include "kgui/localization/language_tag.h"
#include "kgui/localization/text_table.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

[[noreturn]] void corrupt(std::string_view what) {
  klib::fatal(fmt::format("called `Result::unwrap()` on an `Err` value: {}", what));
}

struct ChineseAlternatives {
  std::string_view tag;
  std::vector<std::string_view> alternatives;
};

// Chinese tags that a table may offer under another name: each entry's own tag first, then these in order.
const std::vector<ChineseAlternatives>& chinese_alternatives() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static const auto& table = *new std::vector<ChineseAlternatives>{
      {"zh-Hans", {"zh-CN", "zh", "zh-Hant"}},          {"zh-Hant", {"zh-TW", "zh-HK", "zh", "zh-CN"}},
      {"zh-CN", {"zh-Hans", "zh", "zh-Hant"}},          {"zh-TW", {"zh-Hant", "zh", "zh-Hans", "zh-CN"}},
      {"zh-HK", {"zh-Hant", "zh", "zh-Hans", "zh-CN"}}, {"zh", {"zh-CN", "zh-Hans", "zh-Hant"}},
  };
  return table;
}

// The table language that serves `wanted`, as an index into `tags`.
std::optional<size_t> choose_language(const std::vector<std::string>& tags, const std::string& wanted) {
  // Compares the spelling as it stands, so "DE" misses "de" here and is found by the range match
  // instead.
  auto exact = [&](std::string_view tag) -> std::optional<size_t> {
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == tag) return i;
    }
    return std::nullopt;
  };
  if (auto hit = exact(wanted)) return hit;
  std::optional<LanguageTag> parsed = LanguageTag::parse(wanted);
  if (!parsed) return std::nullopt;
  std::optional<size_t> choice;
  for (size_t i = 0; i < tags.size() && !choice; ++i) {
    std::optional<LanguageTag> range = LanguageTag::parse(tags[i]);
    if (range && range->matches(*parsed)) choice = i;
  }
  // A named Chinese table language outranks the range match above. For "zh-TW" against tables with
  // zh-Hans and zh-Hant, no range matches, the first entry to match is "zh-TW", and its first
  // alternative gives zh-Hant. The "zh" entry matches every Chinese tag, so it has to stay last.
  for (const ChineseAlternatives& entry : chinese_alternatives()) {
    std::optional<LanguageTag> range = LanguageTag::parse(entry.tag);
    // Dereferenced unchecked: each tag in the list must be one that LanguageTag::parse accepts.
    if (!range->matches(*parsed)) continue;
    if (auto hit = exact(entry.tag)) return hit;
    for (std::string_view alternative : entry.alternatives) {
      if (auto hit = exact(alternative)) return hit;
    }
  }
  return choice;
}

// Lengths and text have no index per id: `piece` and `at` run on from one text to the next, so the
// texts must be walked in stored order.
void merge_language(TextLookup& lookup, const TextTable& table, const LcTplLangData& lang) {
  uint64_t at = lang.offset;
  size_t piece = 0;
  size_t n = std::min(lang.ids.size(), lang.piece_counts.size());
  std::vector<std::string_view> pieces;
  for (size_t j = 0; j < n; ++j) {
    uint32_t count = lang.piece_counts[j];
    if (count > lang.piece_lens.size() - piece) corrupt("text pieces outside the piece lengths");
    pieces.clear();
    for (uint32_t k = 0; k < count; ++k, ++piece) {
      uint32_t len = lang.piece_lens[piece];
      // Subtracting after the first test keeps the sum at + len, which could wrap, out of the
      // comparison.
      if (at > table.blob.size() || len > table.blob.size() - at) corrupt("text piece outside the text blob");
      pieces.push_back(std::string_view(table.blob).substr(at, len));
      at += len;
    }
    // insert may ignore a text whose id is taken, but both cursors have already passed it, as the
    // next text needs.
    lookup.insert(lang.ids[j], pieces);
  }
}

}  // namespace

TextLookup TextLookup::build(std::vector<std::string> languages, std::span<const std::span<const uint8_t>> tables) {
  TextLookup lookup(std::move(languages));
  for (std::span<const uint8_t> stored : tables) {
    if (!lookup.loaded_tables.try_emplace(stored.data(), stored.size()).second) continue;
    std::expected<TextTable, std::string> table = TextTable::decode(stored);
    if (!table) corrupt(table.error());
    // Tables are the outer loop, so a text in the second language of an earlier table beats one in
    // the first language of a later table.
    for (const std::string& wanted : lookup.languages) {
      if (std::optional<size_t> i = choose_language(table->tags, wanted)) {
        merge_language(lookup, *table, table->languages[*i]);
      }
    }
  }
  return lookup;
}

void TextLookup::insert(uint32_t id, std::span<const std::string_view> pieces) {
  // The entry points at the current ends of both arrays, so it is made before anything is
  // appended. After "Hallo, " and "!" go into an empty lookup, the next text starts at byte 8 and
  // piece 2.
  Entry entry{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(piece_lens.size()),
              static_cast<uint32_t>(pieces.size())};
  if (!by_id.try_emplace(id, entry).second) return;
  for (std::string_view p : pieces) {
    piece_lens.push_back(static_cast<uint32_t>(p.size()));
    text += p;
  }
}

std::string Localization::translate(const TextLookup& lookup, const LcText& text) {
  auto it = lookup.by_id.find(text.key);
  if (it == lookup.by_id.end()) return fmt::format("Localization translate error (key {}): key not found.", text.key);
  const TextLookup::Entry& e = it->second;
  // n placeholders split a text into n + 1 pieces, some of which may be empty: "Error: {}, reason:
  // {}" has three, the last of length 0.
  if (text.replaces.size() + 1 != e.piece_count) {
    // A text with no piece can never be filled; it shows 0 as its required count.
    return fmt::format("Localization translate error (key {}): Unmatched replace count: required: {}, provides: {}",
                       text.key, e.piece_count == 0 ? 0 : e.piece_count - 1, text.replaces.size());
  }
  std::string out;
  size_t at = e.text_start;
  for (uint32_t i = 0; i < e.piece_count; ++i) {
    if (i > 0) out += text.replaces[i - 1];
    uint32_t len = lookup.piece_lens[e.first_piece + i];
    out.append(lookup.text, at, len);
    at += len;
  }
  return out;
}

}  // namespace kgui
