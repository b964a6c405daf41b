#pragma once

// Bringing search texts and candidate texts to a common form before they are matched: compatibility
// ideographs and Kangxi radicals become unified ideographs, katakana becomes hiragana, Chinese variants
// fold to their group's representative, Japanese iteration marks are replaced by the character they
// repeat, and letters are lowercased. A search text is prepared once, when it is added to a search, and
// leaves behind the configuration with which every candidate text is prepared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace lookup_common {

// The preparation steps the owner of a search asks for.
struct PrepareRequest {
  bool lowercase = true;
  bool iteration_marks = true;
  bool variant_folding = true;
  bool kana_folding = true;
  bool compat_folding = true;
};

// Member of a variant group -> the group's representative.
using CharMap = std::unordered_map<char32_t, char32_t>;

// The five flags of a prepared search text, in configuration order.
struct PrepareFlags {
  bool lowercase = false;
  bool iteration_marks = false;
  bool variant_table = false;  // fold every character through the whole variant table
  bool kana = false;
  bool compat = false;
};

// How candidate texts are prepared. The flags only ever go from false to true as search texts are added.
struct SearchCfg {
  CharMap char_map;
  PrepareFlags flags;

  // Adds a prepared search text's flags and character map.
  void merge(const PrepareFlags& f, const CharMap& map);
};

struct PreparedQuery {
  std::string_view text;  // in the caller's buffer
  CharMap char_map;       // members of the variant groups the text touched
  PrepareFlags flags;
};

// The view of the map step: a candidate is folded through the configuration, a search text through the
// whole variant table while it records the groups it touches.
struct CandidateView {
  bool variant_table;
  const SearchCfg* cfg;
};
struct QueryView {
  CharMap* map;
};
using FoldView = std::variant<CandidateView, QueryView>;

struct FoldSteps {
  bool map = false;
  bool iteration = false;
  bool kana = false;
  bool compat = false;
};

// Folds one character: compatibility, kana, map and iteration steps in that order. `previous` is one slot
// per text, initially empty; it keeps each character as folded before its own iteration step.
char32_t fold_search_char(const FoldView& view, std::optional<char32_t>& previous, FoldSteps steps, char32_t ch);

// The full lowercase mapping of one character (one to three characters); returns their number.
int lowercase_full(char32_t c, char32_t out[3]);

// Prepares a candidate text. Returns the text itself when the configuration would change nothing,
// otherwise the buffer's contents.
std::string_view normalize_text(const SearchCfg& cfg, std::string_view text, std::string& buffer);

// Appends, for every byte of the prepared form of `text`, the byte offset of the source character it came
// from, and then the source text's length.
void normalize_offsets(const SearchCfg& cfg, std::string_view text, std::vector<uint32_t>& out);

// Prepares a search text into the buffer.
PreparedQuery prepare_query(const PrepareRequest& request, std::string_view text, std::string& buffer);

// Whether the text holds a character that repeats the one before it (kana of the same voicing row, or the
// same ideograph), so that an iteration mark in a candidate could stand for it.
bool has_repeat_candidate(std::string_view text, std::string& scratch);

// Byte range of one unit (extended grapheme cluster) of a text.
struct UnitRange {
  uint32_t start;
  uint32_t end;
  friend bool operator==(const UnitRange&, const UnitRange&) = default;
};

// Fills `units` with the text's grapheme clusters and returns their number. `scalars`, when given, gets the
// units' scalar values where every unit is one scalar, and is left empty otherwise.
size_t split_units(std::vector<UnitRange>& units, std::string_view text, std::vector<uint32_t>* scalars = nullptr);

}  // namespace lookup_common
