#include "lookup_common/gui/hit_bound.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "klib/utils/sequence_tools/graphemes.h"
#include "lookup_common/search_and_methods/pronunciation_mapped_search.h"

namespace lookup_common {
namespace {

// A character that is a grapheme cluster of its own whatever stands next to it.
bool standalone(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const auto u = static_cast<UChar32>(c);
  return u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER &&
         !u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC);
}

// The acceptance score, less a margin for rounding.
constexpr float kAcceptBelow = 0.49f;

}  // namespace

HitBound::HitBound(std::span<const uint32_t> search_units) : units_(search_units.begin(), search_units.end()) {}

bool HitBound::feed(State& s, std::string_view piece, State* after_first) {
  for (size_t pos = 0; pos < piece.size();) {
    const char32_t u = klib::next_scalar(piece, pos);
    if (!standalone(u)) return false;
    uint64_t at = 0;
    uint8_t diagonal = 0;  // the row's value before this unit, one position to the left
    for (size_t t = 0; t < units_.size(); ++t) {
      const uint8_t above = s.lcs[t + 1];
      if (units_[t] == u) {
        at |= uint64_t{1} << t;
        s.lcs[t + 1] = static_cast<uint8_t>(diagonal + 1);
      } else {
        s.lcs[t + 1] = std::max(above, s.lcs[t]);
      }
      diagonal = above;
    }
    s.pair = s.pair || ((s.ends << 1) & at) != 0;
    s.ends = at;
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
  for (size_t t = 0; t <= units_.size(); ++t) into.lcs[t] = std::max(into.lcs[t], from.lcs[t]);
}

bool HitBound::may_hit(const PronunciationMappedSearch& search, std::string_view prepared) {
  const size_t q = units_.size();
  if (q < 2 || q > kMaxUnits) return true;
  cur_ = State{};
  const auto& units = search.units();
  for (size_t k = 0; k < units.size(); ++k) {
    const std::string_view own = prepared.substr(units[k].start, units[k].end - units[k].start);
    size_t end = 0;
    klib::next_scalar(own, end);
    if (end != own.size()) return true;
    const size_t readings = search.pronunciation_count(k);
    if (readings == 0) {
      if (!feed(cur_, own, nullptr)) return true;
    } else {
      // The unit's piece in any text tried: itself, a reading, or a reading's first letter.
      piece_ = cur_;
      if (!feed(piece_, own, nullptr)) return true;
      next_ = piece_;
      for (size_t r = 0; r < readings; ++r) {
        const std::string_view reading = search.pronunciation(k, r);
        if (reading.empty()) return true;
        piece_ = cur_;
        if (!feed(piece_, reading, &first_)) return true;
        join(next_, piece_);
        join(next_, first_);
      }
      std::swap(cur_, next_);
    }
    if (cur_.pair) return true;
  }
  // Every piece is one unit long: a group matches at most `common` units, each unit scores at most
  // ln(common) / ln(q), and the terms for position, gaps and matched share are at most 0.1 together.
  const auto common = static_cast<float>(cur_.lcs[q]);
  const auto qf = static_cast<float>(q);
  const float unit_score = common <= 1 ? 0.0f : std::min(1.0f, std::log(common) / std::log(qf));
  float core = 0.5f * common / qf + 0.4f / qf;
  if (unit_score > 0) core = std::max(core, 0.3f * unit_score + 0.3f * common / qf + 0.25f / qf);
  return 0.1f + core >= kAcceptBelow;
}

}  // namespace lookup_common
