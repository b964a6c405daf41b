#pragma once

// A cheap proof that a candidate cannot be a hit of a one-text search, taken before any match runs.
//
// Every text the search tries for a candidate is made of one piece per unit: the unit itself, one of its
// readings, or the first letter of one. When no such text can hold two consecutive units of the search
// text, every match piece is one unit long, so the longest piece is below the highlight limit and a group
// of pieces is a common subsequence of the two texts; the score is then bounded by the longest common
// subsequence any such text can share with the search text. `may_hit` answers false only when that bound
// stays below the acceptance score.
//
//   HitBound bound(matcher.matcher().target());
//   co_await search.gather_pronunciations(prepared);
//   if (!bound.may_hit(search, prepared)) return 0;  // the matcher would reject every text
//
// Pitfalls: the proof holds when every unit and every reading is made of characters that form clusters of
// their own in any order (no combining marks, joiners, emoji, Hangul jamo, controls) and no reading is
// empty; for other candidates, and for search texts of more than 64 units, `may_hit` answers true.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace lookup_common {

class PronunciationMappedSearch;

class HitBound {
 public:
  explicit HitBound(std::span<const uint32_t> search_units);

  // The candidate's units and their readings are those the search gathered last for `prepared`.
  bool may_hit(const PronunciationMappedSearch& search, std::string_view prepared);

 private:
  static constexpr size_t kMaxUnits = 64;
  struct State {
    uint64_t ends = 0;  // search positions where the text so far ends with that position's unit
    bool pair = false;  // the text can hold two consecutive units of the search text
    // The longest common subsequence with each prefix of the search text, as its steps: bit t is clear
    // where taking search position t makes it one longer (all set: nothing in common yet).
    uint64_t flat = ~uint64_t{0};
  };
  // Takes the next scalar of a text, which stands at the search positions `at`.
  static void step(State& s, uint64_t at);
  // Whether the candidate is printable ASCII, one unit a byte, without readings.
  static bool plain_ascii(const PronunciationMappedSearch& search, std::string_view prepared);
  // Whether a text whose pieces are all one unit long, with the common-subsequence row `flat`, may score
  // enough.
  bool bound_accepts(uint64_t flat) const;
  // Search positions that hold a unit, as bits.
  uint64_t positions_of(char32_t unit) const;
  // Feeds the scalars of a piece into `s`; false when a scalar is not a cluster of its own.
  bool feed(State& s, std::string_view piece, State* after_first) const;
  // `into` becomes the better of the two texts at every search prefix.
  void join(State& into, const State& from) const;

  size_t size_ = 0;
  std::array<uint64_t, 128> ascii_positions_{};
  std::vector<std::pair<char32_t, uint64_t>> other_positions_;
};

}  // namespace lookup_common
