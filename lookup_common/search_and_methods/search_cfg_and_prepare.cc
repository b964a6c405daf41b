/*
 * Folds search texts and candidate texts to a common form, one character at a time, and splits
 * texts into units. Both sides go through fold_search_char and then lowercase_full, so that equal
 * characters end up equal. prepare_query works on the search text and reports flags and a
 * character map; SearchCfg::merge gathers these, and normalize_text and normalize_offsets then
 * apply the gathered configuration to each candidate. The state carried from one character to the
 * next is the `previous` slot, which must start empty for each text.
 */
#include "lookup_common/search_and_methods/search_cfg_and_prepare.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <utility>

#include "kfull_text/chinese_convert/variant_table.h"
#include "kfull_text/lang_base/ja.h"
#include "klib/utils/sequence_tools/graphemes.h"

namespace lookup_common {
namespace {

// Kangxi radicals and the two blocks of compatibility ideographs. Other characters with a
// compatibility decomposition, such as U+00BD, stay as they are.
bool in_compat_fold_range(char32_t c) {
  return (c >= 0x2F00 && c <= 0x2FDF) || (c >= 0xF900 && c <= 0xFA6D) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The ranges whose characters make compatibility folding worth doing for a search.
bool in_compat_scan_range(char32_t c) {
  // Ordinary ideographs count as well: a search for U+4E00 must turn the folding on for
  // candidates, since one of them may hold the radical U+2F00.
  return in_compat_fold_range(c) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Answers the character itself when the normalizer is unavailable, when there is no decomposition,
// or when it has more than one character; the fold steps work strictly one character to one.
char32_t compat_fold(char32_t c) {
  // ICU loads the instance once on first use; taking it under a static of our own makes every later
  // reader on another thread see that load through the static's guard (which thread checkers see too).
  static const icu::Normalizer2* const nfkd = [] {
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(st);
    return U_FAILURE(st) ? nullptr : n;
  }();
  icu::UnicodeString d;
  if (nfkd == nullptr || !nfkd->getDecomposition(static_cast<UChar32>(c), d)) return c;
  if (d.countChar32() != 1) return c;
  return static_cast<char32_t>(d.char32At(0));
}

// The first character of a group's text stands for the whole group.
char32_t representative(std::string_view group) {
  size_t pos = 0;
  return klib::next_scalar(group, pos);
}

// Calls `f` with each character and the byte offset where it starts, noted before next_scalar
// moves `pos` on.
template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    f(klib::next_scalar(text, pos), at);
  }
}

FoldSteps candidate_steps(const SearchCfg& cfg) {
  return {.map = cfg.flags.variant_table || !cfg.char_map.empty(),
          .iteration = cfg.flags.iteration_marks,
          .kana = cfg.flags.kana,
          .compat = cfg.flags.compat};
}

// Folds every character of a candidate and hands each output character with its source offset to `out`.
template <class Out>
void transform_candidate(const SearchCfg& cfg, std::string_view text, Out&& out) {
  // normalize_text and normalize_offsets both come through here, which keeps the offsets in step
  // with the prepared text byte for byte.
  const FoldView view = CandidateView{cfg.flags.variant_table, &cfg};
  const FoldSteps steps = candidate_steps(cfg);
  std::optional<char32_t> previous;
  for_each_scalar(text, [&](char32_t c, size_t at) {
    const char32_t folded = fold_search_char(view, previous, steps, c);
    if (!cfg.flags.lowercase) return out(folded, at);
    char32_t lower[3];
    const int n = lowercase_full(folded, lower);
    for (int i = 0; i < n; ++i) out(lower[i], at);
  });
}

// Must agree with the number of bytes append_utf8 writes, or the offsets drift from the prepared
// text.
size_t utf8_len(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

void SearchCfg::merge(const PrepareFlags& f, const CharMap& map) {
  flags.lowercase |= f.lowercase;
  flags.iteration_marks |= f.iteration_marks;
  // A member that is already in the map takes the representative merged last.
  for (const auto& [member, rep] : map) char_map[member] = rep;
  flags.variant_table |= f.variant_table;
  flags.kana |= f.kana;
  flags.compat |= f.compat;
}

// The order matters: カヾ becomes かが because kana are folded before the mark is resolved against the
// character in front of it.
char32_t fold_search_char(const FoldView& view, std::optional<char32_t>& previous, FoldSteps steps, char32_t c) {
  if (steps.compat && in_compat_fold_range(c)) c = compat_fold(c);
  if (steps.kana) c = kfull_text::katakana_to_hiragana(c);
  if (steps.map) {
    // For a candidate an entry of the configuration's map wins; the whole table is asked only when
    // there is none and its flag is set.
    if (const auto* cand = std::get_if<CandidateView>(&view)) {
      if (auto it = cand->cfg->char_map.find(c); it != cand->cfg->char_map.end()) {
        c = it->second;
      } else if (cand->variant_table) {
        if (auto group = kfull_text::variant_group(c)) c = representative(*group);
      }
    } else if (auto group = kfull_text::variant_group(c)) {
      // Records the whole group, not just the character met, so a search for either 東 or 东 lets
      // candidates with 東 fold to 东. The representative is left out, as it would map to itself.
      CharMap& map = *std::get<QueryView>(view).map;
      const char32_t rep = representative(*group);
      for_each_scalar(*group, [&](char32_t member, size_t) {
        if (member != rep) map[member] = rep;
      });
      c = rep;
    }
  }
  if (steps.iteration) {
    // The slot gets the character before its mark is resolved, so a mark repeats only a real
    // character: in こゝゝ the second mark sees ゝ, not こ, and the result is ここゝ.
    const std::optional<char32_t> before = std::exchange(previous, c);
    if (before) {
      if (auto r = kfull_text::resolve_iteration_mark(*before, c)) return *r;
    }
  }
  return c;
}

int lowercase_full(char32_t c, char32_t out[3]) {
  if (c < 0x80) {
    out[0] = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return 1;
  }
  // Spares characters without a lowercase change the string conversion below.
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
    out[0] = c;
    return 1;
  }
  UChar src[2], dst[8];
  int32_t len = 0;
  U16_APPEND_UNSAFE(src, len, static_cast<UChar32>(c));
  UErrorCode st = U_ZERO_ERROR;
  // The string function is used because one character may become several: İ gives i and U+0307. As
  // each character is converted alone, Σ becomes σ even at the end of a word.
  const int32_t n = u_strToLower(dst, 8, src, len, "", &st);
  if (U_FAILURE(st)) {
    out[0] = c;
    return 1;
  }
  int count = 0;
  for (int32_t i = 0; i < n && count < 3;) {
    UChar32 ch;
    U16_NEXT(dst, i, n, ch);
    out[count++] = static_cast<char32_t>(ch);
  }
  return count;
}

// The result points into either `text` or `buffer`, so both must outlive it. With every step off
// the buffer is not touched.
std::string_view normalize_text(const SearchCfg& cfg, std::string_view text, std::string& buffer) {
  const PrepareFlags& f = cfg.flags;
  if (!f.lowercase && cfg.char_map.empty() && !f.iteration_marks && !f.variant_table && !f.kana && !f.compat) {
    return text;
  }
  buffer.clear();
  transform_candidate(cfg, text, [&](char32_t c, size_t) { klib::append_utf8(buffer, c); });
  return buffer;
}

// Does not clear `out`. The closing entry lets a range that ends at the end of the prepared text
// be mapped back as well.
void normalize_offsets(const SearchCfg& cfg, std::string_view text, std::vector<uint32_t>& out) {
  transform_candidate(cfg, text,
                      [&](char32_t c, size_t at) { out.insert(out.end(), utf8_len(c), static_cast<uint32_t>(at)); });
  out.push_back(static_cast<uint32_t>(text.size()));
}

// The request decides how the search text itself is folded, while the flags, apart from lowercase,
// depend on what the text holds. `variant_table` stays false: the recorded groups in `char_map` do
// that work for candidates.
PreparedQuery prepare_query(const PrepareRequest& req, std::string_view text, std::string& buffer) {
  PreparedQuery q;
  q.flags.lowercase = req.lowercase;
  // Uses `buffer` as scratch space, so it has to run before the buffer is filled with the result.
  q.flags.iteration_marks = req.iteration_marks && has_repeat_candidate(text, buffer);
  // Looks at the source text, because folding would already have removed the katakana this scan
  // has to find.
  for_each_scalar(text, [&](char32_t c, size_t) {
    q.flags.kana |= req.kana_folding && kfull_text::is_foldable_katakana(c);
    q.flags.compat |= req.compat_folding && in_compat_scan_range(c);
  });

  buffer.clear();
  const FoldView view = QueryView{&q.char_map};
  const FoldSteps steps{.map = req.variant_folding,
                        .iteration = req.iteration_marks,
                        .kana = req.kana_folding,
                        .compat = req.compat_folding};
  std::optional<char32_t> previous;
  for_each_scalar(text, [&](char32_t c, size_t) {
    const char32_t folded = fold_search_char(view, previous, steps, c);
    if (!req.lowercase) return klib::append_utf8(buffer, folded);
    char32_t lower[3];
    const int n = lowercase_full(folded, lower);
    for (int i = 0; i < n; ++i) klib::append_utf8(buffer, lower[i]);
  });
  // Taken after the last append, which may have moved the buffer; the view holds until the buffer
  // changes again.
  q.text = buffer;
  return q;
}

// Works in two passes: iteration marks are first written out into `scratch`, then neighbouring
// characters are compared by key. `scratch` must not be the storage behind `text`.
bool has_repeat_candidate(std::string_view text, std::string& scratch) {
  scratch.clear();
  std::optional<char32_t> prev_source;
  for_each_scalar(text, [&](char32_t c, size_t) {
    std::optional<char32_t> r;
    if (prev_source) r = kfull_text::resolve_iteration_mark(*prev_source, c);
    prev_source = c;
    klib::append_utf8(scratch, r.value_or(c));
  });

  // A repeatable character's key is the same for every member of its voicing row.
  auto key_of = [](char32_t c) -> std::optional<char32_t> {
    // か (U+304B) has remainder 0 and が (U+304C) remainder 1, so both get the key U+304B.
    if (auto r = kfull_text::voicing_remainder(c)) {
      if (*r < 2) return c - *r;
      return std::nullopt;
    }
    // Katakana lie 0x60 above their hiragana: カ (U+30AB) gets the key of か (U+304B), and かカ counts
    // as a repeat.
    if ((c >= 0x30AB && c <= 0x30C9) || (c >= 0x30CF && c <= 0x30DD)) {
      if (auto r = kfull_text::voicing_remainder(c - 0x60); r && *r < 2) return c - 0x60 - *r;
      return std::nullopt;
    }
    if (kfull_text::is_han(c)) return c;
    return std::nullopt;
  };
  std::optional<char32_t> prev_key;
  bool found = false;
  for_each_scalar(scratch, [&](char32_t c, size_t) {
    const auto key = key_of(c);
    if (key && prev_key && *key == *prev_key) found = true;
    // A character without a key empties the slot, so only direct neighbours can match.
    prev_key = key;
  });
  return found;
}

size_t split_units(std::vector<UnitRange>& units, std::string_view text, std::vector<uint32_t>* scalars) {
  // Most names need no segmenting: one unit per character, in one pass. Their printable ASCII start (most
  // often the whole name) is a unit per byte, written without decoding.
  size_t ascii = 0;
  while (ascii < text.size() && klib::printable_ascii(static_cast<unsigned char>(text[ascii]))) ++ascii;
  // Replaces whatever an earlier call left in `units`.
  units.resize(ascii);
  for (size_t i = 0; i < ascii; ++i) units[i] = UnitRange{static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1)};
  if (scalars) {
    scalars->resize(ascii);
    for (size_t i = 0; i < ascii; ++i) (*scalars)[i] = static_cast<unsigned char>(text[i]);
  }
  if (ascii == text.size()) return units.size();
  units.reserve(text.size());
  if (scalars) scalars->reserve(text.size());
  bool plain = true;
  for (size_t pos = ascii; pos < text.size() && plain;) {
    const auto start = static_cast<uint32_t>(pos);
    const char32_t c = klib::next_scalar(text, pos);
    // The first character that may join a neighbour ends this pass.
    plain = klib::known_break_other(c);
    units.push_back(UnitRange{start, static_cast<uint32_t>(pos)});
    if (scalars) scalars->push_back(c);
  }
  if (plain) return units.size();
  // Start over from the beginning, since a combining mark can also join the last ASCII character.
  // A cluster may now hold several scalars, so the list is given up.
  if (scalars) scalars->clear();
  thread_local std::vector<uint32_t> bounds;
  klib::grapheme_bounds(text, bounds);
  // Neighbouring bounds make one unit: 0, 1, 4, 7 give three. The text is not empty here, as that
  // case returned above.
  units.resize(bounds.size() - 1);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) units[i] = UnitRange{bounds[i], bounds[i + 1]};
  return units.size();
}

}  // namespace lookup_common
