#include "lookup_common/gui/hit_bound.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "klib/utils/sequence_tools/graphemes.h"
#include "lookup_common/search_and_methods/pronunciation_mapped_search.h"

namespace lookup_common {
namespace {

// A character that is a grapheme cluster of its own whatever stands next to it.
bool standalone(char32_t c) {
  if (klib::known_break_other(c)) return true;
  if (c < 0x80) return false;
  const auto u = static_cast<UChar32>(c);
  return u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER &&
         !u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC);
}

// The acceptance score, less a margin for rounding.
constexpr float kAcceptBelow = 0.49f;

}  // namespace

HitBound::HitBound(std::span<const uint32_t> search_units) : size_(search_units.size()) {
  if (size_ > kMaxUnits) return;
  if (size_ >= 2) {
    for (size_t common = 0; common <= size_; ++common) accepts_[common] = common_accepted(common);
  }
  for (size_t t = 0; t < size_; ++t) {
    const uint32_t u = search_units[t];
    if (u < 0x80) {
      ascii_positions_[u] |= uint64_t{1} << t;
      continue;
    }
    auto it =
        std::find_if(other_positions_.begin(), other_positions_.end(), [&](const auto& e) { return e.first == u; });
    if (it == other_positions_.end()) it = other_positions_.insert(it, {u, 0});
    it->second |= uint64_t{1} << t;
  }
}

uint64_t HitBound::other_positions_of(char32_t unit) const {
  for (const auto& [u, bits] : other_positions_) {
    if (u == unit) return bits;
  }
  return 0;
}

void HitBound::step(State& s, uint64_t at) {
  // One row of the longest-common-subsequence table at once, a bit per search position.
  const uint64_t taken = s.flat & at;
  s.flat = (s.flat + taken) | (s.flat - taken);
  s.pair = s.pair || ((s.ends << 1) & at) != 0;
  s.ends = at;
}

bool HitBound::feed(State& s, std::string_view piece, State* after_first) const {
  for (size_t pos = 0; pos < piece.size();) {
    const char32_t u = klib::next_scalar(piece, pos);
    if (!standalone(u)) return false;
    step(s, positions_of(u));
    if (after_first) {
      *after_first = s;
      after_first = nullptr;
    }
  }
  return true;
}

void HitBound::join(State& into, const State& from) const {
  into.ends |= from.ends;
  into.pair = into.pair || from.pair;
  if (into.flat == from.flat) return;
  // Walk both rows up the search text and keep the higher at every position.
  uint64_t flat = ~uint64_t{0};
  uint32_t a = 0, b = 0, top = 0;
  for (size_t t = 0; t < size_; ++t) {
    a += !((into.flat >> t) & 1);
    b += !((from.flat >> t) & 1);
    if (std::max(a, b) > top) {
      ++top;
      flat &= ~(uint64_t{1} << t);
    }
  }
  into.flat = flat;
}

bool HitBound::may_hit(const PronunciationMappedSearch& search, std::string_view prepared) {
  const size_t q = size_;
  if (q < 2 || q > kMaxUnits) return true;
  State cur, next, piece, first;
  const auto& units = search.units();
  if (plain_ascii(search, prepared)) {
    // Every byte is a unit of its own with no readings: one text to follow.
    for (const char c : prepared) step(cur, ascii_positions_[static_cast<unsigned char>(c)]);
    return cur.pair || bound_accepts(cur.flat);
  }
  for (size_t k = 0; k < units.size(); ++k) {
    const std::string_view own = prepared.substr(units[k].start, units[k].end - units[k].start);
    size_t end = 0;
    klib::next_scalar(own, end);
    if (end != own.size()) return true;
    const size_t readings = search.pronunciation_count(k);
    if (readings == 0) {
      if (!feed(cur, own, nullptr)) return true;
    } else {
      // The unit's piece in any text tried: itself, a reading, or a reading's first letter.
      piece = cur;
      if (!feed(piece, own, nullptr)) return true;
      next = piece;
      for (size_t r = 0; r < readings; ++r) {
        const std::string_view reading = search.pronunciation(k, r);
        if (reading.empty()) return true;
        piece = cur;
        if (!feed(piece, reading, &first)) return true;
        join(next, piece);
        join(next, first);
      }
      cur = next;
    }
    if (cur.pair) return true;
  }
  return bound_accepts(cur.flat);
}

HitBound::UnitReach HitBound::reach(std::string_view own) const {
  UnitReach r;
  size_t end = 0;
  const char32_t u = own.empty() ? 0 : klib::next_scalar(own, end);
  if (own.empty() || end != own.size() || !standalone(u)) {
    r.provable = false;
    return r;
  }
  r.first = r.last = r.all = positions_of(u);
  return r;
}

void HitBound::add_reading(UnitReach& r, std::string_view reading) const {
  if (reading.empty()) r.provable = false;
  uint64_t prev = 0;
  for (size_t pos = 0; pos < reading.size();) {
    const bool initial = pos == 0;
    const char32_t u = klib::next_scalar(reading, pos);
    if (!standalone(u)) {
      r.provable = false;
      return;
    }
    const uint64_t at = positions_of(u);
    if (initial) {
      // The reading's first letter alone is a piece too, so it may end the unit's piece.
      r.first |= at;
      r.last |= at;
    }
    r.pair = r.pair || ((prev << 1) & at) != 0;
    r.all |= at;
    prev = at;
  }
  r.last |= prev;
}

HitBound::Verdict HitBound::verdict(const ReachSum& sum) const {
  // `may_hit` answers true for a pair and wherever it has no proof; otherwise it bounds the common
  // subsequence, which cannot be longer than the count of search positions some scalar can match.
  const size_t q = size_;
  if (q < 2 || q > kMaxUnits || sum.pair || !sum.provable) return Verdict::MayHit;
  const uint64_t in_search = q == kMaxUnits ? ~uint64_t{0} : (uint64_t{1} << q) - 1;
  const auto reached = static_cast<size_t>(std::popcount(sum.all & in_search));
  if (!accepts_[reached]) return Verdict::NoHit;
  // A unit that reaches the search text is a common subsequence of one in some text tried; where one is
  // enough (search texts of two units), `may_hit` accepts every such candidate.
  return reached > 0 && accepts_[1] ? Verdict::MayHit : Verdict::Unknown;
}

bool HitBound::plain_ascii(const PronunciationMappedSearch& search, std::string_view prepared) {
  if (search.units().size() != prepared.size()) return false;
  for (size_t k = 0; k < prepared.size(); ++k) {
    const auto c = static_cast<unsigned char>(prepared[k]);
    if (c < 0x20 || c >= 0x7F || search.pronunciation_count(k) != 0) return false;
  }
  return true;
}

bool HitBound::bound_accepts(uint64_t flat) const {
  const uint64_t in_search = size_ == kMaxUnits ? ~uint64_t{0} : (uint64_t{1} << size_) - 1;
  return accepts_[std::popcount(~flat & in_search)];
}

bool HitBound::common_accepted(size_t common_units) const {
  const size_t q = size_;
  // Every piece is one unit long: a group matches at most `common` units, each unit scores at most
  // ln(common) / ln(q), and the terms for position, gaps and matched share are at most 0.1 together.
  const auto common = static_cast<float>(common_units);
  const auto qf = static_cast<float>(q);
  const float unit_score = common <= 1 ? 0.0f : std::min(1.0f, std::log(common) / std::log(qf));
  float core = 0.5f * common / qf + 0.4f / qf;
  if (unit_score > 0) core = std::max(core, 0.3f * unit_score + 0.3f * common / qf + 0.25f / qf);
  return 0.1f + core >= kAcceptBelow;
}

}  // namespace lookup_common
