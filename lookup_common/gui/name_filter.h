#pragma once

// Filtering a list of names (the scene list) with a search text on every keystroke. The list keeps each
// name prepared (folded text, its units' readings, and the units it can offer a match, the readings'
// letters included) for as long as the search configuration stays the same, skips names that share no unit with the
// search text and names the hit bound rules out (summed from what each distinct unit with readings can reach, worked
// out once per stretch of the list), and spreads the rest of the list over the runtime's workers. Every name
// gets exactly the score and highlight that `PronSearcher::judge` gives it.
//
//   NameFilter list(names, PrepareRequest{}, make_providers);  // makes a search's provider list
//   auto result = co_await list.filter(runtime, "spiral");
//   for (const NameHit& h : result->hits) show(names[h.index], h.score, result->ranges_of(h));
//
// Lifetime and pitfalls: one filter runs at a time; a filter that is dropped before it ends leaves its
// tasks running on the list, and the next filter waits for them before it starts. Destroy the list only
// when no filter runs and `wait_idle` has ended since the last one. The providers the factory makes must
// give the same readings every time: the prepared names keep the readings they got.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klib/task/future.h"
#include "klib/task/runtime.h"
#include "lookup_common/gui/hit_bound.h"
#include "lookup_common/search_and_methods/pronunciation_mapped_search.h"
#include "lookup_common/search_and_methods/range_set.h"

namespace lookup_common {

struct NameHit {
  uint32_t index;         // in the list
  float score;            // greater than 0
  uint32_t ranges_begin;  // its highlight: result.ranges[ranges_begin, ranges_end)
  uint32_t ranges_end;
};

struct FilterResult {
  std::vector<NameHit> hits;  // in list order
  std::vector<ByteRange> ranges;

  std::span<const ByteRange> ranges_of(const NameHit& h) const {
    return std::span(ranges).subspan(h.ranges_begin, h.ranges_end - h.ranges_begin);
  }
};

using ProviderFactory = std::function<std::vector<std::unique_ptr<PronunciationProvider>>()>;

class NameFilter {
 public:
  NameFilter(std::vector<std::string> names, PrepareRequest request, ProviderFactory providers);
  NameFilter(const NameFilter&) = delete;
  NameFilter& operator=(const NameFilter&) = delete;

  // Judges every name against the search text; fails as adding the search text fails. A list of one
  // stretch is judged on the calling task, a longer one on `rt`'s workers.
  klib::Future<std::expected<FilterResult, klib::SeqMatchErr>> filter(klib::Runtime& rt, std::string query);
  // Waits for the tasks a dropped filter left running on the list.
  klib::Future<void> wait_idle();

  const std::vector<std::string>& names() const { return names_; }
  // Bytes held for the prepared names.
  size_t prepared_bytes() const;

 private:
  // A stretch of the list that one task judges. Only that task touches it while a filter runs.
  struct Chunk {
    uint32_t begin = 0, end = 0;
    bool ready = false;
    SearchCfg cfg;                   // the configuration the names were prepared with
    std::string texts;               // prepared names, one after another
    std::vector<uint32_t> ends;      // end of each prepared name in `texts`
    std::vector<uint64_t> masks;     // units each name can offer a match (unit_mask)
    std::vector<bool> same_offsets;  // per name, same_offsets_as_source
    // The readings of the chunk's units, so that judging a name asks no provider: one list per distinct unit
    // that has readings, found by the unit's text. Known unit j has list j + 1; list 0 is the empty one.
    std::string unit_texts;  // known unit j is [unit_starts[j], unit_starts[j + 1])
    std::vector<uint32_t> unit_starts;
    std::vector<uint32_t> unit_slots;  // open addressing by the text's hash: 1 + known unit, 0 free
    std::string reading_bytes;         // reading r is [reading_starts[r], reading_starts[r + 1])
    std::vector<uint32_t> reading_starts;
    std::vector<uint32_t> list_starts;  // list j is readings [list_starts[j], list_starts[j + 1])
    bool ascii_known = false;           // some known unit starts with an ASCII character
    FilterResult result;
  };

  // `judging` is the search without providers; `query` makes one with them when the chunk needs preparing.
  klib::Future<void> judge_chunk(Chunk& c, PronunciationMappedSearch& judging, std::string query, uint64_t query_mask);
  // Sets the kept readings of the units the search split `prepared` into; answers the most of any unit.
  static size_t set_readings(const Chunk& c, std::span<const uint32_t> ideographs, std::string_view prepared,
                             PronunciationMappedSearch& search);
  // The list of a unit's kept readings: j + 1 for known unit j, 0 (empty) for any other unit. `ideographs`
  // holds the lists of the chunk's units that are one common Chinese character, by character (see
  // `IdeographLists` in the source).
  static uint32_t list_of(const Chunk& c, std::span<const uint32_t> ideographs, std::string_view unit);
  // What each known unit of the chunk can reach of the search text, and the hit bound's verdict on a name
  // from the reaches of its units.
  static std::vector<HitBound::UnitReach> known_reaches(const Chunk& c, const HitBound& bound);
  static HitBound::Verdict bound_verdict(const Chunk& c, std::span<const uint32_t> ideographs,
                                         std::span<const HitBound::UnitReach> reaches, const HitBound& bound,
                                         std::string_view prepared, bool readings);
  static klib::Future<void> prepare_chunk(const std::vector<std::string>& names, Chunk& c,
                                          PronunciationMappedSearch& search);
  PronunciationMappedSearch make_search() const;

  std::vector<std::string> names_;
  PrepareRequest request_;
  ProviderFactory providers_;
  std::vector<Chunk> chunks_;
  std::vector<klib::Task<void>> running_;  // tasks of the last filter
};

// Units a text can offer a match, as bits: two texts that share a unit share a bit.
uint64_t unit_mask(std::string_view text);

}  // namespace lookup_common
