#pragma once

// Deciding, per candidate text of a list filter, whether it is a hit, with what final score and which
// bytes of it to highlight, on top of a pronunciation-mapped search.
//
//   PronSearcher s(std::move(search));          // the search texts were added already
//   for (const auto& name : names) {
//     float score = co_await s.judge(name);      // 0 for a miss
//     if (score > 0) keep(name, score, s.highlight().ranges);
//   }

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klib/task/future.h"
#include "lookup_common/gui/hit_bound.h"
#include "lookup_common/search_and_methods/pronunciation_mapped_search.h"
#include "lookup_common/search_and_methods/range_set.h"

namespace lookup_common {

class PronSearcher {
 public:
  explicit PronSearcher(PronunciationMappedSearch search);

  // Rates one candidate: rate, then the highlight when it is wanted, then finish. Answers the final score
  // (0 for a miss); the highlight ranges of the candidate's source text are in `highlight()`.
  klib::Future<float> judge(std::string_view source);
  // The same for a source whose prepared form (`normalize_text` with this search's configuration) is known.
  klib::Future<float> judge(std::string_view source, std::string_view prepared);

  // The steps of `judge`, for callers that need them apart. They always run the whole search (`judge` takes a
  // shortcut for candidates without pronunciations), and `collect_highlight` runs it again and matches every
  // winning text anew, where `judge` takes the matches the search kept.
  klib::Future<float> rate(std::string_view source);  // answers the best score of any search text
  klib::Future<float> rate_prepared(std::string_view prepared);
  bool wants_highlight() const;
  klib::Future<void> collect_highlight(std::string_view source);
  float finish();

  // `judge` for a prepared candidate whose pronunciations the caller keeps, without asking the provider nor
  // suspending: `fill(search())` sets the pronunciations of the candidate's units (split already) as the
  // provider would give them, and answers the most of any unit.
  // `check_bound` false skips the hit bound, for a caller that knows it would not rule the candidate out.
  // `same_offsets` tells that every character of the prepared text starts at its source character's offset
  // (`same_offsets_as_source`), so that the highlight needs no offset table.
  template <class Fill>
  float judge_with(std::string_view source, std::string_view prepared, Fill&& fill, bool check_bound = true,
                   bool same_offsets = false) {
    start_candidate(prepared);
    if (!search_.units().empty() && !search_.matchers().empty()) {
      const size_t alternatives = fill(search_);
      if (alternatives == 0 && search_.matchers().size() == 1) {
        return judge_as_written(source, prepared, check_bound, same_offsets);
      }
      if (check_bound) {
        score_unless_bounded(prepared, alternatives);
      } else {
        search_.score_all(prepared, alternatives);
      }
    }
    return conclude(source, prepared, same_offsets);
  }

  const RangeSet& highlight() const { return highlight_; }
  uint16_t min_longest() const { return min_longest_; }
  // The hit bound `judge` applies; none unless the search has exactly one search text.
  const HitBound* bound() const { return bound_ ? &*bound_ : nullptr; }
  PronunciationMappedSearch& search() { return search_; }

 private:
  klib::Future<void> run_search(std::string_view prepared);
  // The steps of `judge`: a new candidate, its matches unless the bound proves it no hit, and the score
  // and highlight from what the search left.
  void start_candidate(std::string_view prepared);
  void score_unless_bounded(std::string_view prepared, size_t alternatives);
  float conclude(std::string_view source, std::string_view prepared, bool same_offsets = false);
  // `judge` and `judge_with` for the common case, one search text and a candidate whose units have no
  // pronunciations: the candidate as written is the only text tried, so one match gives the score and the
  // highlight, and none of the search's per-unit work data is needed.
  float judge_as_written(std::string_view source, std::string_view prepared, bool check_bound, bool same_offsets);
  // The part of `rate` after the search ran: the best score, and the record of the first search text.
  float take_scores();
  // The highlight of the candidate that the last search ran on.
  void collect_ranges(std::string_view source, std::string_view prepared, bool same_offsets);
  // Whether the prepared candidate's bytes are the source's own; fills `offsets_` where they are not.
  bool map_offsets(std::string_view source, std::string_view prepared, bool same_offsets);
  // Adds the highlight of a match's pieces, of a text built from the candidate's units (with those unit
  // ranges and cluster starts) when `mapped`, else of the candidate's units; false (and no highlight) when a
  // gap between pieces overflows.
  bool add_ranges(std::span<const klib::MatchPiece> pieces, bool mapped, bool same,
                  std::span<const UnitRange> alt_ranges = {}, std::span<const uint32_t> graphemes = {});

  PronunciationMappedSearch search_;
  std::string prepared_;
  std::vector<uint32_t> offsets_;
  RangeSet highlight_;
  std::vector<ByteRange> collected_;
  std::vector<klib::MatchPiece> pieces_;
  std::vector<uint32_t> unit_bounds_;  // the candidate's unit starts and its end, for `judge_as_written`
  std::vector<float> best_unit_scores_;
  // The best match of the current candidate; kind NoMatch means none.
  klib::MatchSummary record_result_;
  uint64_t record_candidate_len_ = 0;
  uint64_t record_query_len_ = 0;
  float record_score_ = 0;
  uint16_t min_longest_ = 2;
  std::optional<HitBound> bound_;  // with exactly one search text
  bool rated_ = false;             // the last rate found a match of the first search text
  float best_ = 0;
};

// Whether every character of the prepared form of `source` (`prepared`) starts at the offset of the source
// character it came from, as `normalize_offsets` maps them; the highlight reads offsets only there.
bool same_offsets_as_source(const SearchCfg& cfg, std::string_view source, std::string_view prepared,
                            std::vector<uint32_t>& scratch);

// Keeps the final pieces of the groups that have a run of pieces worth highlighting (runs are consecutive
// pieces of one group); false when a gap between pieces overflows.
bool keep_strong_groups(std::vector<klib::MatchPiece>& pieces);

}  // namespace lookup_common
