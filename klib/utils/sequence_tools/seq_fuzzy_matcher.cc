/*
 * Builds an index of a target sequence and matches queries against it. Building records where
 * repeated units occur and, if affordable, how far each pair of equal units agrees in both
 * directions. A match first walks the query through the sub-piece index to collect raw pieces,
 * then the chainer takes the long ones as seeds, grows a group to the left and then to the right
 * of each, and keeps groups that are long enough. Accepted groups mark their query units as
 * covered, which keeps later seeds off them. Both stages write to scratch vectors inside the
 * matcher, so one matcher serves one match at a time.
 */
#include "klib/utils/sequence_tools/seq_fuzzy_matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

namespace klib {
namespace {

// The length limits grow with the logarithm of a length: max(1, K ln x), in 32-bit floats.
constexpr float kLenLogFactor = 1.73718f;
static_assert(std::bit_cast<uint32_t>(kLenLogFactor) == 0x3FDE5BEA);

// The limit rises by about 4 for each tenfold length: 10 gives about 4 and 100 about 8. A length
// of 0 has a logarithm of minus infinity, which the maximum turns into 1.
float len_limit(float x) { return std::max(1.0f, kLenLogFactor * std::log(x)); }

// Every match takes a few limits and a group score, each a logarithm: for the small values most matches
// meet they come from tables filled once, with the same values the functions give.
constexpr size_t kTabled = 256;
const std::array<float, kTabled> kLenLimits = [] {
  std::array<float, kTabled> t{};
  for (size_t v = 0; v < kTabled; ++v) t[v] = len_limit(static_cast<float>(v));
  return t;
}();
// ln(k / 2): a group's effective length is a whole or half unit.
const std::array<float, 2 * kTabled> kHalfLogs = [] {
  std::array<float, 2 * kTabled> t{};
  for (size_t k = 0; k < t.size(); ++k) t[k] = std::log(static_cast<float>(k) * 0.5f);
  return t;
}();

float len_limit_of(uint16_t v) { return v < kTabled ? kLenLimits[v] : len_limit(static_cast<float>(v)); }
// Doubling turns a half unit into a table index: 3.5 becomes 7, whose entry is ln 3.5. Values from
// 256 up, or not on a half unit, are computed directly.
float log_of_halves(float x) {
  const float k = x * 2.0f;
  return k < static_cast<float>(kHalfLogs.size()) && k == std::floor(k) ? kHalfLogs[static_cast<size_t>(k)]
                                                                        : std::log(x);
}

uint16_t sat_add16(uint16_t a, uint64_t b) {
  return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{a} + b, std::numeric_limits<uint16_t>::max()));
}
uint32_t sat_add32(uint32_t a, uint64_t b) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, std::numeric_limits<uint32_t>::max()));
}

// std::stable_sort, without the buffer it allocates on every call for the few elements a match sorts.
template <class It, class Less>
void stable_sort_few(It first, It last, Less less) {
  // Up to 32 elements an insertion sort does the work. An element moves only past strictly greater
  // ones, so equal elements keep their order.
  if (last - first > 32) return std::stable_sort(first, last, less);
  for (It i = first; i != last; ++i) {
    auto v = std::move(*i);
    It j = i;
    for (; j != first && less(v, *(j - 1)); --j) *j = std::move(*(j - 1));
    *j = std::move(v);
  }
}

}  // namespace

// The index is built first because the target is moved into the matcher afterwards. Positions,
// ranks and counts are held in 16 bits, and n itself doubles as the mark for "no group".
std::expected<SeqFuzzyMatcher, SeqMatchErr> SeqFuzzyMatcher::build(SeqFuzzyMatcherConfig config,
                                                                   std::vector<uint32_t> target) {
  auto index = SeqSubPieceMatcher::build(target);
  if (!index) return std::unexpected(index.error());

  SeqFuzzyMatcher m;
  m.index_ = std::move(*index);
  m.config_ = config;
  m.target_ = std::move(target);
  const auto n = static_cast<uint16_t>(m.target_.size());

  // Groups of repeated units, numbered in order of first occurrence.
  std::unordered_map<uint32_t, std::vector<uint16_t>> positions;
  for (uint16_t p = 0; p < n; ++p) positions[m.target_[p]].push_back(p);
  m.group_of_.assign(n, GroupRank{n, n});
  m.first_occ_.assign(n, n);
  m.last_occ_.assign(n, n);
  uint64_t pairs = 0;
  for (uint16_t p = 0; p < n; ++p) {
    const auto& pos = positions[m.target_[p]];
    // A group is created once, at the first position of its unit. For the target a b a b, position
    // 0 makes group 0 with positions 0 and 2, position 1 makes group 1 with 1 and 3, and the later
    // positions are skipped.
    if (pos.size() < 2 || pos.front() != p) continue;
    const auto g = static_cast<uint16_t>(m.groups_.push(pos));
    for (uint16_t r = 0; r < pos.size(); ++r) {
      m.group_of_[pos[r]] = GroupRank{g, r};
      m.first_occ_[pos[r]] = pos.front();
      m.last_occ_[pos[r]] = pos.back();
    }
    pairs += uint64_t{pos.size()} * (pos.size() - 1) / 2;
  }

  // Pair tables, unless the target has so many equal-unit pairs that they would cost more than n.
  m.has_pairs_ = !(pairs > 64 && pairs > 2 * uint64_t{n});
  // Twelve equal units make 66 pairs: in a target of 12 units that exceeds both 64 and 24, so no
  // tables are built, while in one of 40 units 66 is within 80 and they are. Without tables the
  // chainer compares units directly.
  if (m.has_pairs_) {
    const auto& t = m.target_;
    std::vector<uint16_t> fwd, bwd;
    for (size_t g = 0; g < m.groups_.len(); ++g) {
      auto pos = m.groups_.get(g);
      fwd.clear();
      bwd.clear();
      for (size_t i = 0; i < pos.size(); ++i) {
        for (size_t j = i + 1; j < pos.size(); ++j) {
          // The forward count includes the two equal units themselves, so it is at least 1; the
          // backward count starts just before them and may be 0. Checking the later position
          // against n, and the earlier one against 0, bounds both.
          uint16_t f = 0;
          while (pos[j] + f < n && t[pos[i] + f] == t[pos[j] + f]) ++f;
          uint16_t b = 0;
          while (pos[i] >= b + 1 && t[pos[i] - 1 - b] == t[pos[j] - 1 - b]) ++b;
          fwd.push_back(f);
          bwd.push_back(b);
        }
      }
      m.fwd_.push(fwd);
      m.bwd_.push(bwd);
    }
  }
  m.unit_scores_.assign(n, 0.0f);
  m.target_floor_ = m.config_.target_factor * len_limit_of(std::max<uint16_t>(n, 1));
  m.log_n_ = std::log(static_cast<float>(n));
  return m;
}

// Looks up a pair in the flattened upper triangle of its group. With 4 occurrences, ranks 1 and 3
// give 1*4 - 1 + 1 = 4, after the pairs (0,1), (0,2), (0,3) and (1,2). Both positions must belong
// to the same group and differ, since a pair of equal ranks has no entry.
uint16_t SeqFuzzyMatcher::pair_value(const CompactArrList<uint16_t>& table, uint16_t a, uint16_t b) const {
  const GroupRank ga = group_of_[a];
  const size_t g = groups_.get(ga.group).size();
  const size_t i = std::min(ga.rank, group_of_[b].rank);
  const size_t j = std::max(ga.rank, group_of_[b].rank);
  return table.get(ga.group)[i * g - i * (i + 1) / 2 + (j - i - 1)];
}

// The piece walk: raw pieces in query order.
std::expected<void, SeqMatchErr> SeqFuzzyMatcher::walk(std::span<const uint32_t> query) {
  const int64_t n = static_cast<int64_t>(target_.size());
  // An earlier extent waiting to be recorded, because a later overlapping piece may still shorten
  // it: it starts at query position q and covers target [ts, te). One exists only while a current
  // piece is open.
  struct Pending {
    int64_t q, ts, te;
  };
  bool has_cur = false;
  uint32_t node = 0;
  int64_t s = 0, p = 0;  // target stretch [s, p] of the current piece
  std::optional<Pending> pending;

  auto record = [&](int64_t q, int64_t ts, int64_t te) -> std::expected<void, SeqMatchErr> {
    if (q < 0 || ts < 0 || te < 0 || ts > 0xFFFF || te > 0xFFFF) return std::unexpected(SeqMatchErr::LenExceed);
    if (q > std::numeric_limits<uint32_t>::max()) return std::unexpected(SeqMatchErr::CastFromU64);
    // Trimming can leave a piece with no units, which is dropped here.
    if (ts < te) {
      raw_pieces_.push_back(
          MatchPiece{static_cast<uint64_t>(q), static_cast<uint16_t>(ts), static_cast<uint16_t>(te), 0});
    }
    return {};
  };
  // Ends the current piece just before query position i and settles its overlap with the pending
  // one; the longer keeps the shared units, the pending one on a tie. With pending query units [0,
  // 5) and current [3, 7), the lengths are 5 and 4, so the current piece keeps its last 2 units
  // and starts at 5.
  auto close = [&](int64_t i) -> std::expected<void, SeqMatchErr> {
    const int64_t len = p - s + 1, te = p + 1, cq = i - len;
    int64_t k = len;
    if (pending) {
      const int64_t pl = pending->te - pending->ts, pe = pending->q + pl;
      if (pe >= cq) {
        if (pl >= len) {
          k = i - pe;  // the pending piece keeps the overlap
          if (k < 0) return std::unexpected(SeqMatchErr::LenExceed);
        } else {
          // Cut where the current piece starts; a pending piece that starts after it cannot be cut so.
          const int64_t kept = cq - pending->q;
          if (kept < 0) return std::unexpected(SeqMatchErr::LenExceed);
          pending->te = pending->ts + kept;
        }
      }
      if (auto r = record(pending->q, pending->ts, pending->te); !r) return r;
      pending.reset();
    }
    has_cur = false;
    return record(i - k, te - k, te);
  };

  for (size_t iu = 0; iu < query.size(); ++iu) {
    const auto i = static_cast<int64_t>(iu);
    const uint32_t u = query[iu];
    // A target of one unit has nothing to extend, so every equal query unit is a piece of its own.
    if (n == 1) {
      if (index_.lookup(0, u)) {
        if (auto r = record(i, 0, 1); !r) return r;
      }
      continue;
    }
    // The piece spans the whole target and cannot grow, so it is closed before the next unit is
    // looked up from the root.
    if (has_cur && s == 0 && p == n - 1) {
      if (auto r = close(i); !r) return r;
    }
    auto step = index_.lookup(has_cur ? node : 0, u);
    // The unit that cannot extend the current piece is tried again from the root, as it may begin
    // the next one.
    if (!step && has_cur) {
      if (auto r = close(i); !r) return r;
      step = index_.lookup(0, u);
    }
    if (!step) continue;

    const int64_t q = step->end;
    auto alias = index_.alias(step->node);
    if (!alias) {
      if (!has_cur) s = 0;
      has_cur = true;
      node = step->node;
      p = q;
      continue;
    }
    if (!has_cur) {
      has_cur = true;
      node = alias->chain_node;
      s = alias->start;
      p = q;
      continue;
    }

    // A jump to another occurrence: the current extent is set aside as the pending piece.
    const int64_t len = p - s + 1, cq = i - len, o = int64_t{alias->start} + i - q;
    int64_t nq = std::max(cq, std::max<int64_t>(o, 0));
    if (!pending) {
      pending = Pending{cq, s, p + 1};
    } else {
      const int64_t pq = pending->q, pl = pending->te - pending->ts, pe = pq + pl;
      if (o < 0 || o >= pe) {
        // The pending piece is at least as long and reaches to i, so it contains the whole current
        // extent, which is then not kept separately.
        if (pl >= len && pe >= i) {
          if (auto r = record(pq, pending->ts, pending->te); !r) return r;
          pending.reset();
        } else if (pl >= len) {
          // Only the tail beyond the pending piece is kept. With pending query units [0, 6) and
          // current [4, 9), i is 9 and k is min(5, 3) = 3.
          const int64_t k = std::min(len, i - pe);
          if (auto r = record(pq, pending->ts, pending->te); !r) return r;
          pending = Pending{i - k, p + 1 - k, p + 1};
        } else {
          // The pending piece is cut where the current one starts; it must not start after it.
          const int64_t t = std::min(pe, cq), kept = t - pq;
          if (kept < 0) return std::unexpected(SeqMatchErr::LenExceed);
          if (auto r = record(pq, pending->ts, pending->ts + kept); !r) return r;
          pending = Pending{cq, p + 1 - (i - t), p + 1};
          if (pending->ts < 0) return std::unexpected(SeqMatchErr::LenExceed);
        }
        nq = std::max(nq, pq);
      }
    }
    node = alias->chain_node;
    // Keeps target q aligned with query i: a piece starting at query nq = 7 with i = 10 and q = 7
    // starts at target 4.
    s = q - (i - nq);
    p = q;
    if (s < 0 || s > 0xFFFF) return std::unexpected(SeqMatchErr::LenExceed);
  }
  // The query's end closes the open piece and, through it, any pending one. With no open piece
  // nothing is pending.
  if (has_cur) return close(static_cast<int64_t>(query.size()));
  return {};
}

// Groups the raw pieces around the longest ones, scores the target units and fills the result.
struct SeqFuzzyMatcher::Chainer {
  SeqFuzzyMatcher& m;
  const uint16_t n;
  const std::vector<MatchPiece>& raw;
  std::vector<MatchPiece>& pieces;
  uint64_t base = 0;  // query position of the first coverage bit

  // The group being built.
  size_t seed_idx = 0;
  // Index of the latest firm piece of the group. Growth measures gaps from it, and entries behind
  // it can still be replaced.
  size_t anchor = 0;
  // Set when entries were removed from the group, after which the running matched and gap figures
  // no longer fit and must be recounted.
  bool changed = false;
  uint16_t matched = 0;
  uint32_t total_gap = 0;
  uint32_t max_gap = 0;

  enum class Side { Left, Right };

  // Tells whether any query unit of the stretch belongs to an accepted group. Positions are
  // relative to base, so q must not lie before the first raw piece.
  bool covered(uint64_t q, uint64_t len) const {
    for (uint64_t x = q - base; x < q - base + len; ++x) {
      if (m.covered_bits_[x >> 3] & (0x80 >> (x & 7))) return true;
    }
    return false;
  }
  void cover(uint64_t q, uint64_t len) {
    for (uint64_t x = q - base; x < q - base + len; ++x) m.covered_bits_[x >> 3] |= 0x80 >> (x & 7);
  }

  // The limit alone keeps both positions inside the target, so the caller must derive it from the
  // target bounds as well as from the piece.
  uint16_t count_equal_fwd(uint16_t a, uint16_t b, uint32_t limit) const {
    uint16_t x = 0;
    while (x < limit && m.target_[a + x] == m.target_[b + x]) ++x;
    return x;
  }
  uint16_t count_equal_bwd(uint16_t a, uint16_t b, uint32_t limit) const {
    uint16_t x = 0;
    while (x < limit && m.target_[a - 1 - x] == m.target_[b - 1 - x]) ++x;
    return x;
  }

  // The piece P moved to the occurrence of one of its units nearest before the anchor A.
  std::optional<MatchPiece> relocate_left(const MatchPiece& P, const MatchPiece& A) const {
    // Tries each unit k of P, finds its last occurrence j before the anchor, and extends that
    // match both ways. It stays within P's query range, so coverage bits remain addressable, and
    // it ends no later than the anchor's target start.
    std::optional<MatchPiece> best;
    uint16_t best_key = 0, best_j = 0, best_k = 0;
    for (uint16_t k = P.target_start; k < P.target_end; ++k) {
      // An occurrence before the anchor is what makes stepping back from lower_bound valid. Units
      // that occur once hold n here and are skipped too.
      if (m.first_occ_[k] >= A.target_start) continue;
      auto pos = m.groups_.get(m.group_of_[k].group);
      const uint16_t j = *(std::lower_bound(pos.begin(), pos.end(), A.target_start) - 1);
      if (j == k) continue;
      if (m.has_pairs_) {
        const uint16_t f = std::min<uint16_t>(P.target_end - k, m.pair_fwd(k, j));
        const uint16_t e = j + std::min<uint16_t>(f, A.target_start - j);
        const uint16_t b = std::min<uint16_t>(k - P.target_start, m.pair_bwd(k, j));
        const uint16_t len = (e - j) + b;
        // Favours pieces that are long and end near the anchor: length 3 ending at 10 scores 13
        // and beats length 4 ending at 8, which scores 12. On a tie the earlier k stays.
        const auto key = static_cast<uint16_t>(len + e);
        if (!best || key > best_key) {
          best_key = key;
          best = MatchPiece{P.query_start + (k - P.target_start) - b, static_cast<uint16_t>(j - b), e, 0};
        }
      } else if (!best || j > best_j) {
        // Without tables the nearest occurrence decides, and only the winner is extended by
        // comparing units after the loop. The empty piece merely marks that one was found.
        best_j = j;
        best_k = k;
        best = MatchPiece{};
      }
    }
    if (best && !m.has_pairs_) {
      const uint16_t k = best_k, j = best_j;
      const uint16_t f = count_equal_fwd(k, j, std::min(P.target_end - k, A.target_start - j));
      const uint16_t b = count_equal_bwd(k, j, std::min<uint32_t>({static_cast<uint32_t>(k - P.target_start), j, k}));
      best = MatchPiece{P.query_start + (k - P.target_start) - b, static_cast<uint16_t>(j - b),
                        static_cast<uint16_t>(j + f), 0};
    }
    return best;
  }

  // The piece P moved to the occurrence of one of its units nearest after the anchor A.
  std::optional<MatchPiece> relocate_right(const MatchPiece& P, const MatchPiece& A) const {
    // The mirror of the left case: j is the first occurrence at or after the anchor's target end,
    // and the backward extension stops at that end so that the moved piece does not run into the
    // anchor.
    std::optional<MatchPiece> best;
    uint16_t best_key = 0, best_j = 0, best_k = 0;
    for (uint16_t k = P.target_start; k < P.target_end; ++k) {
      const uint16_t last = m.last_occ_[k];
      if (last < A.target_end || last >= n) continue;
      auto pos = m.groups_.get(m.group_of_[k].group);
      const uint16_t j = *std::lower_bound(pos.begin(), pos.end(), A.target_end);
      if (j == k) continue;
      if (m.has_pairs_) {
        const uint16_t b = std::min<uint16_t>(
            {static_cast<uint16_t>(k - P.target_start), m.pair_bwd(k, j), static_cast<uint16_t>(j - A.target_end)});
        const uint16_t s = j - b;
        const uint16_t f = std::min<uint16_t>(P.target_end - k, m.pair_fwd(k, j));
        const uint16_t len = (j - s) + f;
        // The lowest key wins: a start of 10 with length 3 gives 7 and beats a start of 9 with
        // length 1, which gives 8.
        const auto key = static_cast<uint16_t>(s - len);
        if (!best || key < best_key) {
          best_key = key;
          best = MatchPiece{P.query_start + (k - P.target_start) - (j - s), s, static_cast<uint16_t>(j + f), 0};
        }
      } else if (!best || j < best_j) {
        best_j = j;
        best_k = k;
        best = MatchPiece{};
      }
    }
    if (best && !m.has_pairs_) {
      const uint16_t k = best_k, j = best_j;
      const uint16_t b = count_equal_bwd(k, j, std::min(k - P.target_start, j - A.target_end));
      const uint16_t s = j - b;
      const uint16_t f = count_equal_fwd(k, j, std::min<uint32_t>(P.target_end - k, n - std::max(j, k)));
      best = MatchPiece{P.query_start + (k - P.target_start) - (j - s), s, static_cast<uint16_t>(j + f), 0};
    }
    return best;
  }

  // Adds a candidate next to the anchor; entries after the anchor are tentative and give way to a
  // candidate that is worth more than the ones it overlaps in the target.
  bool add_to_group(MatchPiece c, uint16_t len, int64_t gap, bool tentative, Side side) {
    // A firm candidate becomes the new anchor, a tentative one only follows it. False means the
    // candidate lost to the entries it overlaps, and the caller then leaves the totals alone.
    const size_t after = anchor + 1;
    auto append = [&](bool make_anchor) {
      pieces.push_back(c);
      if (make_anchor) anchor = pieces.size() - 1;
    };
    if (pieces.size() == after) {
      append(!tentative);
      return true;
    }
    const MatchPiece& a = pieces[anchor];
    const int64_t anchor_end = static_cast<int64_t>(a.query_start) + a.len();
    float sum = 0;
    std::optional<size_t> lowest;
    for (size_t idx = pieces.size(); idx-- > after;) {
      const MatchPiece& e = pieces[idx];
      if (side == Side::Left) {
        if (e.target_start >= c.target_end) break;
        if (e.target_end <= c.target_start) continue;
      } else {
        if (e.target_end <= c.target_start) break;
        if (e.target_start >= c.target_end) continue;
      }
      const int64_t qgap = std::max<int64_t>(0, static_cast<int64_t>(e.query_start) - anchor_end);
      sum += static_cast<float>(e.len()) - 0.5f * static_cast<float>(qgap);
      lowest = idx;
    }
    if (lowest) {
      // Worth is length less half the query gap, so a candidate of length 4 with gap 2 is worth 3.
      // Equality goes to the candidate.
      if (static_cast<float>(len) - 0.5f * static_cast<float>(gap) < sum) return false;
      // Everything from the lowest overlapped entry onward goes, including later entries that do
      // not overlap the candidate.
      pieces.resize(*lowest);
      changed = true;
      append(!tentative);
      return true;
    }
    // A firm piece discards the tentative entries even without an overlap; left in place, they
    // would end up in front of the new anchor and could no longer be replaced.
    if (!tentative) {
      pieces.resize(after);
      changed = true;
    }
    append(!tentative);
    return true;
  }

  void count_gap(int64_t gap) {
    if (gap <= 0) return;
    max_gap = std::max(max_gap, static_cast<uint32_t>(gap));
    total_gap = sat_add32(total_gap, static_cast<uint64_t>(gap));
  }

  // A single unit at either edge of the target is weak evidence, so it does not move the anchor.
  bool tentative(const MatchPiece& c) const { return c.len() < 2 && (c.target_start == 0 || c.target_end >= n); }

  // Visits raw pieces backwards from the seed and adds what fits before the anchor in the target,
  // as it stands or moved to another occurrence. It stops at a query stretch already taken by an
  // accepted group, or when the anchor reaches target 0.
  void grow_left(size_t seed_raw, uint32_t group) {
    for (size_t pi = seed_raw; pi-- > 0;) {
      const MatchPiece& P = raw[pi];
      // A copy, since adding a piece can reallocate the vector; it is fetched anew each time
      // because the anchor may have moved.
      const MatchPiece A = pieces[anchor];
      if (covered(P.query_start, P.len()) || A.target_start == 0) return;
      auto reloc = relocate_left(P, A);
      MatchPiece c;
      if (P.target_start >= A.target_start) {
        if (!reloc) continue;
        c = *reloc;
      } else {
        // Trims the tail that would overlap the anchor: target [3, 8) before an anchor starting at
        // 6 becomes [3, 6). A moved piece is preferred when it is at least as long.
        c = MatchPiece{P.query_start, P.target_start, std::min(P.target_end, A.target_start), 0};
        if (reloc && reloc->len() >= c.len()) c = *reloc;
      }
      const int64_t gap = static_cast<int64_t>(A.query_start) - static_cast<int64_t>(c.query_start + c.len());
      if (gap < 0 || gap > m.config_.max_query_gap) return;
      c.group = group;
      if (add_to_group(c, c.len(), gap, tentative(c), Side::Left)) {
        count_gap(gap);
        matched = sat_add16(matched, c.len());
      }
    }
  }

  // Visits raw pieces forwards from the seed. Unlike on the left, a query overlap with the anchor
  // counts as a gap of 0 and does not stop the growth.
  void grow_right(size_t seed_raw, uint32_t group) {
    for (size_t pi = seed_raw + 1; pi < raw.size(); ++pi) {
      const MatchPiece& P = raw[pi];
      const MatchPiece A = pieces[anchor];
      if (covered(P.query_start, P.len()) || A.target_end == n) return;
      auto reloc = relocate_right(P, A);
      MatchPiece c;
      if (P.target_end > A.target_end) {
        // The front that overlaps the anchor is cut, and the query start advances by the same
        // amount so that both sides stay aligned.
        const uint16_t cut = std::max(P.target_start, A.target_end);
        c = MatchPiece{P.query_start + (cut - P.target_start), cut, P.target_end, 0};
        if (reloc && reloc->len() >= c.len()) c = *reloc;
      } else if (reloc) {
        c = *reloc;
      } else {
        // An exact repeat of a lone seed's target stretch ends the group, leaving the repeat free
        // to seed another.
        if (P.target_end == A.target_end && P.target_start == A.target_start && pieces.size() == seed_idx + 1) return;
        continue;
      }
      const int64_t gap =
          std::max<int64_t>(0, static_cast<int64_t>(c.query_start) - static_cast<int64_t>(A.query_start + A.len()));
      if (gap > m.config_.max_query_gap) return;
      c.group = group;
      if (add_to_group(c, c.len(), gap, tentative(c), Side::Right)) {
        count_gap(gap);
        matched = sat_add16(matched, c.len());
      }
    }
  }

  // Requires at least one raw piece, in query order. Each seed's pieces are appended to the shared
  // vector and removed again if the group is rejected, so the vector ends up holding accepted
  // groups only.
  MatchResult run() {
    MatchResult res;
    const float rf = m.config_.relative_factor;

    uint16_t lmax = 0;
    uint64_t query_end = 0;
    for (const MatchPiece& p : raw) {
      lmax = std::max(lmax, p.len());
      query_end = std::max(query_end, p.query_start + p.len());
    }
    // The cast rounds down. With the default factors, a target of 1000 units gives about 3.96 and
    // a longest piece of 20 about 5.2, so seeds need 5 units.
    const auto floor = static_cast<uint32_t>(std::max(m.target_floor_, rf * len_limit_of(std::max<uint16_t>(lmax, 1))));
    // Seeds are tried longest first, the earlier on a tie; a piece shorter than the floor is never one, and
    // most raw pieces are, so only the others are sorted, by a key of both (query starts fit 32 bits).
    auto& order = m.order_;
    order.clear();
    for (uint32_t i = 0; i < raw.size(); ++i) {
      if (raw[i].len() < floor) continue;
      const uint64_t key = (uint64_t{raw[i].len()} << 32) | (0xFFFFFFFFu - static_cast<uint32_t>(raw[i].query_start));
      order.push_back(SeedOrder{key, i});
    }
    stable_sort_few(order.begin(), order.end(), [](const SeedOrder& a, const SeedOrder& b) { return a.key < b.key; });

    base = raw.front().query_start;
    m.covered_bits_.assign((query_end - base + 7) / 8, 0);

    struct Best {
      uint32_t max_gap = 0, total_gap = 0;
      uint64_t first_pos = 0;
      uint16_t longest = 0, best_matched = 0;
    } best;
    uint32_t all_matched = 0, groups = 0;

    for (size_t oi = order.size(); oi-- > 0;) {
      const size_t seed_raw = order[oi].index;
      const MatchPiece S = raw[seed_raw];
      const uint16_t seed_len = S.len();
      if (covered(S.query_start, seed_len)) continue;

      seed_idx = anchor = pieces.size();
      pieces.push_back(MatchPiece{S.query_start, S.target_start, S.target_end, groups});
      changed = false;
      matched = seed_len;
      total_gap = max_gap = 0;

      grow_left(seed_raw, groups);
      // After growing left the last entry is the one added most recently, or the seed itself if
      // nothing was added.
      const uint64_t first_pos = pieces.back().query_start;
      // The swap moves the seed to the end, where it serves as the anchor for growing right with
      // no replaceable entries behind it.
      if (pieces.size() > seed_idx + 1) {
        std::swap(pieces[seed_idx], pieces.back());
        anchor = pieces.size() - 1;
      }
      grow_right(seed_raw, groups);

      // Taken only after both growth steps, because their insertions can move the storage the span
      // points to.
      auto group = std::span(pieces).subspan(seed_idx);
      if (changed) {
        stable_sort_few(group.begin(), group.end(),
                        [](const MatchPiece& a, const MatchPiece& b) { return a.query_start < b.query_start; });
        matched = 0;
        total_gap = max_gap = 0;
        for (size_t i = 0; i < group.size(); ++i) {
          matched = sat_add16(matched, group[i].len());
          if (i == 0) continue;
          count_gap(static_cast<int64_t>(group[i].query_start) -
                    static_cast<int64_t>(group[i - 1].query_start + group[i - 1].len()));
        }
      }

      // A group passes by its total or by its seed alone. If the best group matched 20 units with
      // a longest piece of 12, the limits at factor 1 are about 5.2 and 4.3, so 5 matched units
      // fail the first test but a seed of 5 passes the second.
      const bool accepted =
          static_cast<float>(matched) >= rf * len_limit_of(std::max<uint16_t>(best.best_matched, 1)) ||
          (seed_len >= 3 && static_cast<float>(seed_len) >= rf * len_limit_of(std::max<uint16_t>(best.longest, 1)));
      if (!accepted) {
        pieces.resize(seed_idx);
        continue;
      }
      // With equal seeds only strictly more matched units displace the best group, so the one
      // tried first wins a full tie.
      if (groups == 0 || (seed_len > best.longest && matched >= best.best_matched) ||
          (seed_len == best.longest && matched > best.best_matched)) {
        best = Best{max_gap, total_gap, first_pos, seed_len, matched};
      }

      // The score divides by ln n, which is 0 for a single unit; such a target keeps a score of 0.
      if (n >= 2) {
        const float mf = static_cast<float>(matched);
        // Half the total gap is deducted, but never below the seed length. With 8 matched units, a
        // gap of 6 and a seed of 6, x is 8 - min(3, 2) = 6, and a target of 36 units gives ln 6 /
        // ln 36 = 0.5.
        const float x =
            std::max(0.0f, mf - std::min(0.5f * static_cast<float>(total_gap), mf - static_cast<float>(seed_len)));
        const float score = x <= 1.0f ? 0.0f : std::clamp(log_of_halves(x) / m.log_n_, 0.0f, 1.0f);
        for (const MatchPiece& e : group) {
          for (uint16_t t = e.target_start; t < std::min(e.target_end, n); ++t) {
            m.unit_scores_[t] = std::max(m.unit_scores_[t], score);
          }
        }
      }
      // Only accepted groups are marked, so the units of a rejected group stay available to later
      // seeds.
      for (const MatchPiece& e : group) cover(e.query_start, e.len());
      all_matched = sat_add32(all_matched, matched);
      ++groups;
    }

    if (groups == 0) return res;
    if (best.first_pos > std::numeric_limits<uint32_t>::max()) {
      res.kind = MatchKind::Failure;
      res.error = SeqMatchErr::CastFromU64;
      return res;
    }
    stable_sort_few(pieces.begin(), pieces.end(),
                    [](const MatchPiece& a, const MatchPiece& b) { return a.query_start < b.query_start; });
    float sum = 0;
    // Units no group covers add 0, so the mean also reflects how much of the target was reached.
    for (float s : m.unit_scores_) sum += s;
    res.max_gap = best.max_gap;
    res.total_gap = best.total_gap;
    res.first_pos = static_cast<uint32_t>(best.first_pos);
    res.matched = all_matched;
    res.groups = groups;
    res.unit_score = sum / static_cast<float>(n);
    res.longest = best.longest;
    res.best_matched = best.best_matched;
    res.kind = MatchKind::Match;
    return res;
  }
};

// Runs the walk and then the chainer, reusing the matcher's vectors. Clearing them first means the
// spans of an earlier result must no longer be used.
MatchResult seq_fuzzy_match(SeqFuzzyMatcher& m, std::span<const uint32_t> query) {
  m.pieces_.clear();
  m.raw_pieces_.clear();
  auto walked = m.walk(query);
  // Reset on failure as well, so that scores of an earlier match do not linger.
  std::fill(m.unit_scores_.begin(), m.unit_scores_.end(), 0.0f);

  MatchResult res;
  if (!walked) {
    res.kind = MatchKind::Failure;
    res.error = walked.error();
  } else if (!m.raw_pieces_.empty()) {
    res = SeqFuzzyMatcher::Chainer{m, static_cast<uint16_t>(m.target_.size()), m.raw_pieces_, m.pieces_}.run();
  }
  // Set on every path: after a failed walk the raw pieces are those recorded before the error, and
  // the final pieces are empty.
  res.pieces = m.pieces_;
  res.raw_pieces = m.raw_pieces_;
  res.candidate_len = query.size();
  return res;
}

}  // namespace klib
