#pragma once

// Scores candidate texts (such as scene names) against one or more search texts, trying each candidate as
// written and with its units replaced by their pronunciations, so that a pinyin search text finds a name
// written in Chinese characters. Per unit the search keeps the alternative that matched best, builds one
// mixed text from those choices (cut to initials where only the start of a syllable matched) and scores
// that too.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klib/task/future.h"
#include "klib/utils/compact_arr_list.h"
#include "klib/utils/sequence_tools/graphemes_fuzzy_matcher.h"
#include "lookup_common/search_and_methods/pronunciation_provider.h"
#include "lookup_common/search_and_methods/search_cfg_and_prepare.h"

namespace lookup_common {

// The score of a match: q is the search text's length in units, n the matched text's length, e the unit
// score in [0, 1]. About 1 for a perfect match.
float match_score(const klib::MatchSummary& r, float q, float n, float e);

// What one search text keeps while a candidate is scored; rebuilt for every candidate.
struct CandidateWork {
  struct UnitRecord {
    UnitRange range;  // in the prepared candidate
    float credit = 0;
    bool start_hit = false;
  };
  static constexpr uint64_t kNoIndex = ~uint64_t{0};

  std::vector<UnitRecord> unit_records;
  std::vector<float> unit_coverage;
  std::vector<uint64_t> unit_query_index;
  std::vector<float> best_credit;
  std::vector<uint64_t> best_alt;
  std::vector<uint8_t> best_start_hit;
  std::vector<float> query_coverage;
  std::vector<uint8_t> used;
  std::vector<uint8_t> initial_only;
  float best_alt_score = 0;
  uint64_t best_alt_index = 0;
  float saved_score = 0;
  klib::MatchSummary saved_result;
  std::vector<float> saved_unit_scores;  // the search text's unit scores of the saved match
  bool mapped_wins = false;
  // When no unit had a pronunciation: the one match of the candidate as written, whose pieces stay in the
  // matcher until its next match.
  std::optional<klib::MatchResult> as_written;
  // Otherwise the match of the final mixed text, the matcher's last one: the highlight of a candidate whose
  // mixed text wins needs no new match.
  std::optional<klib::MatchResult> final_mixed;
  // And the pieces of the best alternative's match (`best_alt_index`), kept when it was scored, for the
  // highlight of a candidate whose best alternative wins; with the unit ranges and cluster starts of its
  // text when that is not the candidate as written (index 0).
  std::vector<klib::MatchPiece> best_alt_pieces;
  std::vector<UnitRange> best_alt_ranges;
  std::vector<uint32_t> best_alt_graphemes;
  bool best_alt_kept = false;
  // The unit records and coverage each alternative's match left (unit k of alternative j at j * units + k):
  // a mixed text that is an alternative's text needs no match of its own.
  std::vector<UnitRecord> alt_records;
  std::vector<float> alt_coverage;
};

struct SearchTextMatcher {
  klib::GraphemesFuzzyMatcher matcher;
  CandidateWork work;
};

class PronunciationMappedSearch {
 public:
  PronunciationMappedSearch(PrepareRequest request, std::vector<std::unique_ptr<PronunciationProvider>> providers)
      : provider_(make_provider(std::move(providers))), request_(request) {}

  // A search with the same settings and search texts that asks no provider, for callers that keep the
  // pronunciations of their candidates (see `append_pronunciations`): cheaper than making the providers
  // and adding the texts again.
  PronunciationMappedSearch without_provider() const;

  // Fills the pronunciation list for the units of the prepared text; answers the most pronunciations of
  // any unit.
  klib::Future<size_t> gather_pronunciations(std::string_view prepared);

  // The steps of `search` after the pronunciations were gathered.
  void score_all(std::string_view prepared, size_t max_alternatives);

  float score_candidate(size_t matcher, bool use_alt_text, std::string_view prepared, bool with_factor, bool save);

  // The matched text for alternative j: the prepared text itself for 0, else every unit replaced by its
  // j-th pronunciation.
  void build_alternative_text(size_t j, std::string_view prepared);
  // The mixed text of a matcher's best alternatives: in final mode cut to what the match used.
  void build_mixed_text(size_t matcher, std::string_view prepared, bool final_mode);
  // Whether the text built last is a matcher's final mixed text.
  bool holds_final_mixed(size_t matcher) const { return final_mixed_of_ == matcher; }

  const SearchCfg& cfg() const { return cfg_; }
  const PrepareRequest& request() const { return request_; }
  std::vector<SearchTextMatcher>& matchers() { return matchers_; }
  const std::vector<SearchTextMatcher>& matchers() const { return matchers_; }
  PronunciationProvider& provider() { return *provider_; }
  std::vector<float>& scores() { return scores_; }
  const std::vector<UnitRange>& units() const { return units_; }
  std::string_view alt_text() const { return alt_text_; }
  const std::vector<UnitRange>& alt_ranges() const { return alt_ranges_; }
  const std::vector<uint32_t>& alt_graphemes() const { return alt_graphemes_; }
  size_t split_candidate(std::string_view prepared) { return split_units(units_, prepared, &unit_scalars_); }
  // The current units' scalar values when every unit is one scalar (the units a matcher takes), else empty.
  const std::vector<uint32_t>& unit_scalars() const { return unit_scalars_; }

  // The pronunciations of unit k gathered for the current candidate.
  size_t pronunciation_count(size_t k) const { return unit_prons_[k].count; }
  std::string_view pronunciation(size_t k, size_t i) const {
    const size_t r = unit_prons_[k].start + i;
    const uint32_t* starts = kept_starts_ ? kept_starts_ : pron_starts_.data();
    const std::string_view bytes = kept_starts_ ? kept_bytes_ : std::string_view(pron_bytes_);
    return bytes.substr(starts[r], starts[r + 1] - starts[r]);
  }
  // For tests and callers that know the pronunciations already: sets those of the current units.
  void set_pronunciations(const std::vector<std::vector<std::string>>& per_unit);
  // Sets none for every current unit.
  void set_no_pronunciations() {
    clear_pronunciations();
    unit_prons_.assign(units_.size(), Slice{0, 0});
  }
  // For callers that keep the pronunciations of their candidates: `clear_pronunciations`, then one
  // `append_pronunciations` per current unit, in order.
  void clear_pronunciations() {
    kept_starts_ = nullptr;
    pron_bytes_.clear();
    pron_starts_.assign(1, 0);
    unit_prons_.clear();
  }
  template <class List>
  void append_pronunciations(const List& list) {
    unit_prons_.push_back(Slice{pron_starts_.size() - 1, std::size(list)});
    for (std::string_view p : list) {
      // Checked once here rather than at every use: a reading that is not UTF-8 is logged and kept empty.
      pron_bytes_ += klib::compact_arr_text(std::span(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
      pron_starts_.push_back(static_cast<uint32_t>(pron_bytes_.size()));
    }
  }
  // The same, without copying, for a caller that keeps all its candidates' readings in one place and took
  // them from `pronunciation` (so they are UTF-8): reading r is bytes [starts[r], starts[r + 1]). Call
  // `use_kept_pronunciations` per candidate, then `append_kept_pronunciations` per current unit, in order,
  // with the unit's first reading and its count. The bytes and starts must outlive the candidate's scoring.
  void use_kept_pronunciations(std::string_view bytes, std::span<const uint32_t> starts) {
    kept_bytes_ = bytes;
    kept_starts_ = starts.data();
    unit_prons_.clear();
  }
  void append_kept_pronunciations(size_t first, size_t count) { unit_prons_.push_back(Slice{first, count}); }

 private:
  friend std::expected<void, klib::SeqMatchErr> add_search_text(PronunciationMappedSearch&, std::string_view,
                                                                std::string&);

  // The two halves of `score_candidate`: the match, and the score and work data of its result (which points
  // into the matcher until its next match).
  klib::MatchResult match(size_t matcher, bool use_alt_text, std::string_view prepared);
  float score_match(size_t matcher, const klib::MatchResult& r, bool with_factor, bool save);
  // The steps of `score_match`: the units' credits and the plain score (none without a match), then the
  // score with the coverage factor when wanted, kept as the best when wanted.
  std::optional<float> credit_match(size_t matcher, const klib::MatchResult& r);
  float conclude_match(size_t matcher, const klib::MatchResult& r, float plain, bool with_factor, bool save);
  // Keeps alternative j's score and per-unit credits where they beat the earlier alternatives'.
  void note_alternative(CandidateWork& w, size_t j, float s);
  // Credits the built text's units [first, last), which bytes [b, c) touch, to search positions from t0.
  void credit_units(CandidateWork& w, size_t first, size_t last, uint32_t b, uint32_t c, uint64_t t0, bool overwrite);
  // The piece unit k contributes for its (1-based) pronunciation j, or its own text for 0 or none.
  std::string_view unit_piece(size_t k, uint64_t j, std::string_view prepared) const;
  // Which pronunciation that is: 0 for the unit's own text.
  uint64_t piece_index(size_t k, uint64_t j) const {
    const size_t count = unit_prons_[k].count;
    return j == 0 || count == 0 ? 0 : std::min<uint64_t>(j, count);
  }
  // An alternative whose text is the matcher's (non-final) mixed text, if any.
  std::optional<size_t> alternative_as_mixed(const CandidateWork& w, size_t max_alternatives) const;
  template <class PieceOf>
  void fill_alt_text(PieceOf&& piece_of);

  struct Slice {
    size_t start;
    size_t count;
  };

  std::unique_ptr<PronunciationProvider> provider_;
  PronunciationCache cache_;
  SearchCfg cfg_;
  PrepareRequest request_;
  std::vector<SearchTextMatcher> matchers_;
  std::vector<float> scores_;

  // The current units' pronunciations: reading r is bytes [starts[r], starts[r + 1]) of the search's own
  // copy (`pron_bytes_`, `pron_starts_`, unit after unit) or, when `kept_starts_` is set, of the caller's.
  std::string pron_bytes_;
  std::vector<uint32_t> pron_starts_ = {0};
  std::string_view kept_bytes_;
  const uint32_t* kept_starts_ = nullptr;
  std::vector<Slice> unit_prons_;
  std::vector<std::string> temp_;
  std::vector<UnitRange> units_;
  std::vector<uint32_t> unit_scalars_;
  std::string alt_text_;
  size_t final_mixed_of_ = SIZE_MAX;  // the matcher whose final mixed text `alt_text_` is, if any
  std::vector<UnitRange> alt_ranges_;
  std::vector<uint32_t> alt_graphemes_;
  // The scalars of the text built last when each of its characters is known to be a cluster of its own (the
  // units a matcher takes for it), else empty.
  std::vector<uint32_t> alt_scalars_;
  bool alt_is_units_ = false;  // the text built last is the candidate as written: cluster i is unit i
};

// Prepares a search text, lets the search's provider adjust it, merges its settings into the search and
// indexes it. On an error the search keeps its earlier matchers (the merged settings stay).
std::expected<void, klib::SeqMatchErr> add_search_text(PronunciationMappedSearch& search, std::string_view text,
                                                       std::string& buffer);

// Scores a prepared candidate against every search text: fills `scores` (which the caller sized to the
// number of matchers and zeroed) and every matcher's work data.
klib::Future<void> pronunciation_mapped_search(PronunciationMappedSearch& search, std::string_view prepared);

}  // namespace lookup_common
