#pragma once

// Localised texts: `LcText` names a text of the text tables by id with the values for its placeholders;
// `Localization::translate` fills them in from a `TextLookup`, the merged view of every registered table for
// one language fallback list.
//
//   auto lookup = std::make_shared<const TextLookup>(TextLookup::build({"de", "en-US"}, {toolkit_text_table()}));
//   Localization::translate(*lookup, LcText{20, {"Save", "disk full"}});   // "Fehler: Save, Grund: disk full"
//
// For every id the text comes from the first table that has it, in the first wanted language that table
// offers (an exact tag, then a language-range match, then the Chinese alternatives, see `build`).
// A lookup is immutable once built and shared by reference count: translation takes no lock. Missing ids and
// wrong argument counts never fail: they give an error text that is shown in place of the text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "klib/utils/map_utils/fx_hash.h"

namespace kgui {

struct LcText {
  uint32_t key = 0;
  std::vector<std::string> replaces;
};

class TextLookup {
 public:
  struct Entry {
    uint32_t text_start = 0;
    uint32_t first_piece = 0;
    uint32_t piece_count = 0;
  };

  TextLookup() = default;
  explicit TextLookup(std::vector<std::string> languages) : languages(std::move(languages)) {}

  // The lookup for a fallback list over stored tables in registration order; a table listed twice (same
  // address) is merged once. A corrupt table is fatal: the tables are built into the program.
  static TextLookup build(std::vector<std::string> languages, std::span<const std::span<const uint8_t>> tables);

  // Adds a text unless the id already has one (an earlier table or language wins).
  void insert(uint32_t id, std::span<const std::string_view> pieces);
  void insert(uint32_t id, std::initializer_list<std::string_view> pieces) { insert(id, std::span(pieces)); }

  std::vector<std::string> languages{"en-US"};
  // The chosen texts back to back, and the length of each of their pieces.
  std::string text;
  std::vector<uint32_t> piece_lens;
  std::unordered_map<uint32_t, Entry, klib::FxHash64> by_id;
  // Tables merged in this build: address -> length.
  std::unordered_map<const uint8_t*, size_t> loaded_tables;
};

struct Localization {
  // The text, or the error text shown in its place when the key is missing or the replacement count is wrong.
  static std::string translate(const TextLookup& lookup, const LcText& text);
};

}  // namespace kgui
