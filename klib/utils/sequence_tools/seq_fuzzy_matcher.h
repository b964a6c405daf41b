#pragma once

// Fuzzy matching of a query sequence against a target sequence indexed once.
//
// A match walks the query through the target's sub-piece index and collects raw pieces (stretches of the
// query that reappear in the target), then chains them into groups around the longest pieces, moving a
// piece to another occurrence of its units where that keeps a group in order, and scores every target
// unit by the best group that covers it. Units are 32-bit values; the matcher owns its scratch storage and
// reuses it from one match to the next.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "klib/utils/compact_arr_list.h"
#include "klib/utils/sequence_tools/seq_match_error.h"
#include "klib/utils/sequence_tools/seq_sub_piece_matcher.h"

namespace klib {

struct SeqFuzzyMatcherConfig {
  // Scales the length limits that depend on the longest piece and on the best group so far.
  float relative_factor = 1.0f;
  // Scales the length limit that depends on the target length.
  float target_factor = 0.33f;
  // Largest query gap, in units, across which a group is extended.
  uint8_t max_query_gap = 12;
};

struct MatchPiece {
  uint64_t query_start = 0;
  uint16_t target_start = 0;
  uint16_t target_end = 0;  // half-open
  uint32_t group = 0;

  uint16_t len() const { return target_end - target_start; }
  friend bool operator==(const MatchPiece&, const MatchPiece&) = default;
};

enum class MatchKind : uint8_t { Match = 0, NoMatch = 2, Failure = 3 };

// The figures of a match, without its pieces.
struct MatchSummary {
  uint32_t max_gap = 0;       // largest query gap inside the best group
  uint32_t total_gap = 0;     // sum of the best group's query gaps
  uint32_t first_pos = 0;     // query position of the best group's first piece
  uint32_t matched = 0;       // units matched by all accepted groups
  uint32_t groups = 0;        // number of accepted groups
  float unit_score = 0;       // mean unit score over the target
  uint16_t longest = 0;       // the best group's longest piece
  uint16_t best_matched = 0;  // units matched by the best group
  MatchKind kind = MatchKind::NoMatch;
  SeqMatchErr error{};         // when kind is Failure
  uint64_t candidate_len = 0;  // number of query units
};

struct MatchResult : MatchSummary {
  std::span<const MatchPiece> pieces;      // final pieces, by query start
  std::span<const MatchPiece> raw_pieces;  // pieces found by the walk, in query order
};

class SeqFuzzyMatcher {
 public:
  static std::expected<SeqFuzzyMatcher, SeqMatchErr> build(SeqFuzzyMatcherConfig config, std::vector<uint32_t> target);

  std::span<const uint32_t> target() const { return target_; }
  const SeqFuzzyMatcherConfig& config() const { return config_; }
  // Per target unit, the score of the best group that covered it in the last match.
  std::span<const float> unit_scores() const { return unit_scores_; }
  bool has_pair_tables() const { return has_pairs_; }

 private:
  friend MatchResult seq_fuzzy_match(SeqFuzzyMatcher& m, std::span<const uint32_t> query);
  struct Chainer;

  std::expected<void, SeqMatchErr> walk(std::span<const uint32_t> query);

  // Units matching forward from (bwd: before) two positions of the same group.
  uint16_t pair_fwd(uint16_t a, uint16_t b) const { return pair_value(fwd_, a, b); }
  uint16_t pair_bwd(uint16_t a, uint16_t b) const { return pair_value(bwd_, a, b); }
  uint16_t pair_value(const CompactArrList<uint16_t>& table, uint16_t a, uint16_t b) const;

  struct GroupRank {
    uint16_t group;
    uint16_t rank;
  };

  std::vector<uint32_t> target_;
  std::vector<GroupRank> group_of_;  // (n, n) for a unit that occurs once
  std::vector<uint16_t> first_occ_;  // n for a unit that occurs once
  std::vector<uint16_t> last_occ_;
  CompactArrList<uint16_t> groups_;  // positions of each group of repeated units, in increasing order
  bool has_pairs_ = false;
  // Per group, the pairs of its ranks in (i, j), i < j order.
  CompactArrList<uint16_t> fwd_;
  CompactArrList<uint16_t> bwd_;
  SeqSubPieceMatcher index_;
  SeqFuzzyMatcherConfig config_;
  float target_floor_ = 0;  // the seed length limit that the target length sets
  float log_n_ = 0;         // ln of the target length

  std::vector<MatchPiece> pieces_;
  std::vector<MatchPiece> raw_pieces_;
  struct SeedOrder {
    uint64_t key;  // length, then query start, in the order seeds are tried from the back
    uint32_t index;
  };
  std::vector<SeedOrder> order_;
  std::vector<uint8_t> covered_bits_;
  std::vector<float> unit_scores_;
};

// Matches the query against the matcher's target. The result's pieces live in the matcher until its next
// match.
MatchResult seq_fuzzy_match(SeqFuzzyMatcher& m, std::span<const uint32_t> query);

}  // namespace klib
