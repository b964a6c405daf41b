#include "lookup_common/gui/name_filter.h"

#include <algorithm>
#include <bit>
#include <span>
#include <unordered_map>

#include "klib/utils/sequence_tools/graphemes.h"
#include "lookup_common/gui/pron_matcher.h"

namespace lookup_common {
namespace {

// Letters and digits get a bit each; other characters share the rest.
uint64_t scalar_bit(char32_t c) {
  if (c >= 'a' && c <= 'z') return uint64_t{1} << (c - 'a');
  if (c >= '0' && c <= '9') return uint64_t{1} << (26 + (c - '0'));
  if (c < 0x80) return uint64_t{1} << (36 + c % 8);
  return uint64_t{1} << (44 + (static_cast<uint32_t>(c) * 2654435761u >> 16) % 19);
}

// Set in a prepared name's mask when some unit of it has a reading; no text sets it.
constexpr uint64_t kHasReadings = uint64_t{1} << 63;

bool same_cfg(const SearchCfg& a, const SearchCfg& b) {
  const PrepareFlags &x = a.flags, &y = b.flags;
  return x.lowercase == y.lowercase && x.iteration_marks == y.iteration_marks && x.variant_table == y.variant_table &&
         x.kana == y.kana && x.compat == y.compat && a.char_map == b.char_map;
}

// Lists of a few thousand names are split so that every worker gets several stretches.
uint32_t chunk_size(size_t names) { return static_cast<uint32_t>(std::clamp<size_t>(names / 32, 256, 4096)); }

}  // namespace

uint64_t unit_mask(std::string_view text) {
  // Every scalar counts, so a cluster of several scalars sets the bit of the first one too.
  uint64_t mask = 0;
  for (size_t pos = 0; pos < text.size();) mask |= scalar_bit(klib::next_scalar(text, pos));
  return mask;
}

NameFilter::NameFilter(std::vector<std::string> names, PrepareRequest request, ProviderFactory providers)
    : names_(std::move(names)), request_(request), providers_(std::move(providers)) {
  const uint32_t size = chunk_size(names_.size());
  for (size_t begin = 0; begin < names_.size(); begin += size) {
    Chunk& c = chunks_.emplace_back();
    c.begin = static_cast<uint32_t>(begin);
    c.end = static_cast<uint32_t>(std::min(names_.size(), begin + size));
  }
}

size_t NameFilter::prepared_bytes() const {
  size_t bytes = 0;
  for (const Chunk& c : chunks_) {
    bytes +=
        c.texts.capacity() + c.ends.capacity() * sizeof(uint32_t) + c.masks.capacity() * sizeof(uint64_t) +
        c.same_offsets.capacity() / 8 + c.unit_texts.capacity() + c.reading_bytes.capacity() +
        (c.unit_starts.capacity() + c.unit_slots.capacity() + c.reading_starts.capacity() + c.list_starts.capacity()) *
            sizeof(uint32_t);
  }
  return bytes;
}

PronunciationMappedSearch NameFilter::make_search() const { return PronunciationMappedSearch(request_, providers_()); }

klib::Future<std::expected<FilterResult, klib::SeqMatchErr>> NameFilter::filter(klib::Runtime& rt, std::string query) {
  co_await wait_idle();

  // The search text as every chunk's search holds it; an error here is the error of every chunk.
  PronunciationMappedSearch probe = make_search();
  std::string buffer;
  if (auto added = add_search_text(probe, query, buffer); !added) co_return std::unexpected(added.error());
  const uint64_t query_mask = unit_mask(prepare_query(request_, query, buffer).text);

  if (chunks_.size() == 1) {
    // A short list costs less than handing it to a worker.
    PronunciationMappedSearch search = probe.without_provider();
    co_await judge_chunk(chunks_.front(), search, query, query_mask);
  } else {
    for (Chunk& c : chunks_) {
      // Each task judges with a copy of the probe: the providers are asked only while a chunk is prepared.
      running_.push_back(rt.spawn([this, &c, search = probe.without_provider(), query, query_mask]() mutable {
        return judge_chunk(c, search, query, query_mask);
      }));
    }
    co_await wait_idle();
  }

  FilterResult out;
  for (const Chunk& c : chunks_) {
    const auto base = static_cast<uint32_t>(out.ranges.size());
    for (NameHit h : c.result.hits) {
      h.ranges_begin += base;
      h.ranges_end += base;
      out.hits.push_back(h);
    }
    out.ranges.insert(out.ranges.end(), c.result.ranges.begin(), c.result.ranges.end());
  }
  co_return out;
}

klib::Future<void> NameFilter::wait_idle() {
  // A joined task leaves the list at once: a handle may be joined only once.
  while (!running_.empty()) {
    co_await running_.back();
    running_.pop_back();
  }
}

namespace {

std::string_view slice(std::string_view text, uint32_t start, uint32_t end) { return text.substr(start, end - start); }

// The first slot to try for a unit's text in a table of `slots` (a power of two) slots. A unit is a
// character or a few, asked for on every keystroke: a byte-wise hash is cheaper than the library's.
size_t slot_of(std::string_view unit, size_t slots) {
  uint64_t h = unit.size();
  for (const char c : unit) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  return static_cast<size_t>((h * 0x9E3779B97F4A7C15u) >> 32) & (slots - 1);
}

constexpr char32_t kFirstIdeograph = 0x4E00, kLastIdeograph = 0x9FFF;

// The lists of a chunk's known units that are one common Chinese character (the units most names with
// readings are made of), indexed by the character: one load where the chunk's own table hashes and compares
// the unit's text. Each thread has one table, filled for the chunk it judges and emptied again when this
// ends; so nothing may suspend while it lives.
class IdeographLists {
 public:
  IdeographLists(std::string_view unit_texts, std::span<const uint32_t> unit_starts) {
    for (uint32_t j = 0; j + 1 < unit_starts.size(); ++j) {
      const std::string_view unit = slice(unit_texts, unit_starts[j], unit_starts[j + 1]);
      size_t pos = 0;
      const char32_t u = unit.empty() ? 0 : klib::next_scalar(unit, pos);
      if (pos != unit.size() || u < kFirstIdeograph || u > kLastIdeograph) continue;
      table()[u - kFirstIdeograph] = j + 1;
      filled_.push_back(u);
    }
  }
  ~IdeographLists() {
    for (const char32_t u : filled_) table()[u - kFirstIdeograph] = 0;
  }
  IdeographLists(const IdeographLists&) = delete;
  IdeographLists& operator=(const IdeographLists&) = delete;

  std::span<const uint32_t> lists() const { return table(); }

 private:
  static std::vector<uint32_t>& table() {
    thread_local std::vector<uint32_t> t(kLastIdeograph - kFirstIdeograph + 1, 0);
    return t;
  }
  std::vector<char32_t> filled_;
};

}  // namespace

klib::Future<void> NameFilter::prepare_chunk(const std::vector<std::string>& names, Chunk& c,
                                             PronunciationMappedSearch& search) {
  c.texts.clear();
  c.ends.clear();
  c.masks.clear();
  c.same_offsets.clear();
  c.reading_bytes.clear();
  c.reading_starts.assign(1, 0);
  c.list_starts.assign(2, 0);
  c.ends.reserve(c.end - c.begin);
  c.masks.reserve(c.end - c.begin);
  std::unordered_map<std::string, uint32_t> list_of_unit;  // units with readings, with their lists
  std::string buffer;
  std::vector<uint32_t> offsets;
  for (uint32_t i = c.begin; i < c.end; ++i) {
    const std::string_view prepared = normalize_text(search.cfg(), names[i], buffer);
    c.same_offsets.push_back(same_offsets_as_source(search.cfg(), names[i], prepared, offsets));
    c.texts += prepared;
    c.ends.push_back(static_cast<uint32_t>(c.texts.size()));
    uint64_t mask = unit_mask(prepared);
    if (search.split_candidate(prepared) > 0) {
      co_await search.gather_pronunciations(prepared);
      for (size_t k = 0; k < search.units().size(); ++k) {
        const size_t count = search.pronunciation_count(k);
        if (count == 0) continue;
        mask |= kHasReadings;
        const UnitRange u = search.units()[k];
        for (size_t r = 0; r < count; ++r) mask |= unit_mask(search.pronunciation(k, r));
        const auto list = static_cast<uint32_t>(c.list_starts.size() - 1);
        if (!list_of_unit.try_emplace(std::string(slice(prepared, u.start, u.end)), list).second) continue;
        for (size_t r = 0; r < count; ++r) {
          c.reading_bytes += search.pronunciation(k, r);
          c.reading_starts.push_back(static_cast<uint32_t>(c.reading_bytes.size()));
        }
        c.list_starts.push_back(static_cast<uint32_t>(c.reading_starts.size() - 1));
      }
    }
    c.masks.push_back(mask);
  }
  // Known units in the order of their lists.
  std::vector<const std::string*> by_list(list_of_unit.size());
  for (const auto& [text, list] : list_of_unit) by_list[list - 1] = &text;
  c.unit_texts.clear();
  c.unit_starts.assign(1, 0);
  c.ascii_known = false;
  for (const std::string* text : by_list) {
    c.ascii_known = c.ascii_known || static_cast<unsigned char>(text->front()) < 0x80;
    c.unit_texts += *text;
    c.unit_starts.push_back(static_cast<uint32_t>(c.unit_texts.size()));
  }
  c.unit_slots.assign(std::bit_ceil(2 * by_list.size() + 1), 0);
  for (uint32_t j = 0; j < by_list.size(); ++j) {
    size_t slot = slot_of(*by_list[j], c.unit_slots.size());
    while (c.unit_slots[slot] != 0) slot = (slot + 1) & (c.unit_slots.size() - 1);
    c.unit_slots[slot] = j + 1;
  }
  c.texts.shrink_to_fit();
  c.unit_texts.shrink_to_fit();
  c.unit_starts.shrink_to_fit();
  c.reading_bytes.shrink_to_fit();
  c.reading_starts.shrink_to_fit();
  c.list_starts.shrink_to_fit();
  c.cfg = search.cfg();
  c.ready = true;
}

uint32_t NameFilter::list_of(const Chunk& c, std::span<const uint32_t> ideographs, std::string_view unit) {
  // Most units of mixed names are Latin letters, which seldom have readings.
  if (!c.ascii_known && !unit.empty() && static_cast<unsigned char>(unit.front()) < 0x80) return 0;
  if (unit.size() == 3) {
    size_t pos = 0;
    const char32_t u = klib::next_scalar(unit, pos);
    if (pos == 3 && u >= kFirstIdeograph && u <= kLastIdeograph) return ideographs[u - kFirstIdeograph];
  }
  for (size_t slot = slot_of(unit, c.unit_slots.size()); c.unit_slots[slot] != 0;
       slot = (slot + 1) & (c.unit_slots.size() - 1)) {
    const uint32_t j = c.unit_slots[slot] - 1;
    if (slice(c.unit_texts, c.unit_starts[j], c.unit_starts[j + 1]) == unit) return j + 1;
  }
  return 0;
}

size_t NameFilter::set_readings(const Chunk& c, std::span<const uint32_t> ideographs, std::string_view prepared,
                                PronunciationMappedSearch& search) {
  search.use_kept_pronunciations(c.reading_bytes, c.reading_starts);
  size_t most = 0;
  for (const UnitRange& u : search.units()) {
    const uint32_t list = list_of(c, ideographs, slice(prepared, u.start, u.end));
    const uint32_t first = c.list_starts[list], end = c.list_starts[list + 1];
    search.append_kept_pronunciations(first, end - first);
    most = std::max<size_t>(most, end - first);
  }
  return most;
}

std::vector<HitBound::UnitReach> NameFilter::known_reaches(const Chunk& c, const HitBound& bound) {
  std::vector<HitBound::UnitReach> reaches;
  reaches.reserve(c.unit_starts.size() - 1);
  for (uint32_t j = 0; j + 1 < c.unit_starts.size(); ++j) {
    HitBound::UnitReach& r =
        reaches.emplace_back(bound.reach(slice(c.unit_texts, c.unit_starts[j], c.unit_starts[j + 1])));
    for (uint32_t reading = c.list_starts[j + 1]; reading < c.list_starts[j + 2]; ++reading) {
      bound.add_reading(r, slice(c.reading_bytes, c.reading_starts[reading], c.reading_starts[reading + 1]));
    }
  }
  return reaches;
}

HitBound::Verdict NameFilter::bound_verdict(const Chunk& c, std::span<const uint32_t> ideographs,
                                            std::span<const HitBound::UnitReach> reaches, const HitBound& bound,
                                            std::string_view prepared, bool readings) {
  // The name's units, when each is one character (as `split_units` finds them), with their kept readings.
  HitBound::ReachSum sum;
  if (!readings) {
    // Every unit stands alone: most are printable ASCII bytes, taken without decoding.
    for (size_t pos = 0; pos < prepared.size();) {
      const auto b = static_cast<unsigned char>(prepared[pos]);
      uint64_t at = 0;
      if (klib::printable_ascii(b)) {
        at = bound.positions_of(b);
        ++pos;
      } else {
        const char32_t u = klib::next_scalar(prepared, pos);
        if (!klib::known_break_other(u)) return HitBound::Verdict::Unknown;
        at = bound.positions_of(u);
      }
      sum.add_alone(at);
      if (sum.pair) return HitBound::Verdict::MayHit;
    }
    return bound.verdict(sum);
  }
  for (size_t pos = 0; pos < prepared.size();) {
    const size_t start = pos;
    const char32_t u = klib::next_scalar(prepared, pos);
    if (!klib::known_break_other(u)) return HitBound::Verdict::Unknown;
    uint32_t list = 0;
    if (u >= kFirstIdeograph && u <= kLastIdeograph) {
      list = ideographs[u - kFirstIdeograph];
    } else if (u >= 0x80 || c.ascii_known) {
      list = list_of(c, ideographs, prepared.substr(start, pos - start));
    }
    if (list == 0) {
      sum.add_alone(bound.positions_of(u));
    } else {
      sum.add(reaches[list - 1]);
    }
    if (sum.pair) return HitBound::Verdict::MayHit;
  }
  return bound.verdict(sum);
}

klib::Future<void> NameFilter::judge_chunk(Chunk& c, PronunciationMappedSearch& judging, std::string query,
                                           uint64_t query_mask) {
  if (!c.ready || !same_cfg(c.cfg, judging.cfg())) {
    PronunciationMappedSearch asking = make_search();
    std::string buffer;
    (void)add_search_text(asking, query, buffer);  // succeeded for the probe, so it does here
    co_await prepare_chunk(names_, c, asking);
  }
  PronSearcher searcher(std::move(judging));
  const HitBound* bound = searcher.bound();
  std::vector<HitBound::UnitReach> reaches;  // of known unit j
  if (bound) reaches = known_reaches(c, *bound);

  c.result.hits.clear();
  c.result.ranges.clear();
  const IdeographLists ideograph_lists(c.unit_texts, c.unit_starts);  // no suspension from here on
  const std::span<const uint32_t> ideographs = ideograph_lists.lists();
  for (uint32_t i = c.begin; i < c.end; ++i) {
    const uint32_t k = i - c.begin;
    // A name that shares no unit with the search text, in any of its readings, matches nothing.
    if ((c.masks[k] & query_mask) == 0) continue;
    const uint32_t start = k == 0 ? 0 : c.ends[k - 1];
    const std::string_view prepared = std::string_view(c.texts).substr(start, c.ends[k] - start);
    const bool readings = c.masks[k] & kHasReadings;
    // Most names are decided by the hit bound; taken from the kept reaches, that needs no search.
    const HitBound::Verdict verdict =
        bound ? bound_verdict(c, ideographs, reaches, *bound, prepared, readings) : HitBound::Verdict::Unknown;
    if (verdict == HitBound::Verdict::NoHit) continue;
    // Without readings the name is matched only as written.
    const float score = searcher.judge_with(
        names_[i], prepared,
        [&](PronunciationMappedSearch& s) -> size_t {
          if (readings) return set_readings(c, ideographs, prepared, s);
          s.set_no_pronunciations();
          return 0;
        },
        verdict == HitBound::Verdict::Unknown, c.same_offsets[k]);
    if (score <= 0) continue;
    const auto& ranges = searcher.highlight().ranges;
    const auto first = static_cast<uint32_t>(c.result.ranges.size());
    c.result.ranges.insert(c.result.ranges.end(), ranges.begin(), ranges.end());
    c.result.hits.push_back(NameHit{i, score, first, static_cast<uint32_t>(c.result.ranges.size())});
  }
}

}  // namespace lookup_common
