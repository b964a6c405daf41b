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
//
// A caller that keeps its candidates' units and readings (a list filter) can take the same decision without
// handing each candidate to the search: it sums what each unit can reach (`reach`, `add_reading`, kept per
// distinct unit) along the candidate and asks `verdict`, which calls `may_hit` needless where the sum decides.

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

  // What one unit can put into the texts tried for a candidate: the search positions that the first and the
  // last scalar of a piece of it can stand at, all positions it can match, and whether a piece of its own
  // holds two consecutive units of the search text.
  struct UnitReach {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t all = 0;
    bool pair = false;
    bool provable = true;  // false for a unit or reading that `may_hit` gives no proof for
  };
  // The reach of a unit as written, then widened by each of its readings (whole, or its first letter).
  UnitReach reach(std::string_view own) const;
  void add_reading(UnitReach& r, std::string_view reading) const;

  // The reaches of a candidate's units, added in text order.
  struct ReachSum {
    uint64_t last = 0;
    uint64_t all = 0;
    bool pair = false;
    bool provable = true;
    void add(const UnitReach& r) {
      pair = pair || r.pair || ((last << 1) & r.first) != 0;
      last = r.last;
      all |= r.all;
      provable = provable && r.provable;
    }
    // A unit without readings that is one character standing alone, at the search positions `at`.
    void add_alone(uint64_t at) {
      pair = pair || ((last << 1) & at) != 0;
      last = at;
      all |= at;
    }
  };
  // Search positions that hold a unit, as bits.
  uint64_t positions_of(char32_t unit) const { return unit < 0x80 ? ascii_positions_[unit] : other_positions_of(unit); }
  enum class Verdict { NoHit, MayHit, Unknown };
  // What `may_hit` answers for a candidate whose units sum to `sum`: NoHit for false, MayHit for true, Unknown
  // where only `may_hit` can tell.
  Verdict verdict(const ReachSum& sum) const;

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
  // The same for a common subsequence of that many units (taken once per search text).
  bool common_accepted(size_t common_units) const;
  uint64_t other_positions_of(char32_t unit) const;
  // Feeds the scalars of a piece into `s`; false when a scalar is not a cluster of its own.
  bool feed(State& s, std::string_view piece, State* after_first) const;
  // `into` becomes the better of the two texts at every search prefix.
  void join(State& into, const State& from) const;

  size_t size_ = 0;
  std::array<bool, kMaxUnits + 1> accepts_{};  // bound_accepts for each length of a common subsequence
  std::array<uint64_t, 128> ascii_positions_{};
  std::vector<std::pair<char32_t, uint64_t>> other_positions_;
};

}  // namespace lookup_common
