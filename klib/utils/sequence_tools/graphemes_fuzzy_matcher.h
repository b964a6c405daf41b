#pragma once

// Fuzzy matching of texts: each extended grapheme cluster becomes one unit of a sequence matcher. A
// one-scalar cluster is its scalar value; a longer cluster of the indexed text gets a number of its own
// (0xFF000000 | k, in order of first appearance), and a longer cluster of a query that the indexed text
// does not hold gets 0xFFFFFF, which no indexed unit has.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "klib/utils/sequence_tools/seq_fuzzy_matcher.h"

namespace klib {

class GraphemesFuzzyMatcher {
 public:
  static constexpr uint32_t kUnknownCluster = 0xFFFFFF;
  static constexpr uint32_t kClusterBase = 0xFF000000;

  static std::expected<GraphemesFuzzyMatcher, SeqMatchErr> build(std::string_view text);

  SeqFuzzyMatcher& matcher() { return matcher_; }
  const SeqFuzzyMatcher& matcher() const { return matcher_; }

 private:
  friend MatchResult graphemes_match(GraphemesFuzzyMatcher& m, std::string_view text);
  friend MatchResult graphemes_match(GraphemesFuzzyMatcher& m, std::string_view text, std::span<const uint32_t> bounds);

  // Appends the units of the text, whose grapheme bounds are given; new clusters are numbered when
  // `learn` is set.
  std::expected<void, SeqMatchErr> to_units(std::string_view text, std::span<const uint32_t> bounds, bool learn,
                                            std::vector<uint32_t>& units);

  SeqFuzzyMatcher matcher_;
  std::unordered_map<std::string, uint32_t> clusters_;  // clusters of more than one scalar
  std::vector<uint32_t> bounds_;                        // scratch
  std::vector<uint32_t> units_;                         // scratch
};

// Matches a text against the indexed one; `candidate_len` counts the text's clusters.
MatchResult graphemes_match(GraphemesFuzzyMatcher& m, std::string_view text);
// The same for a text whose grapheme bounds (as `grapheme_bounds` gives them) the caller has already.
MatchResult graphemes_match(GraphemesFuzzyMatcher& m, std::string_view text, std::span<const uint32_t> bounds);

}  // namespace klib
