#include "klib/utils/sequence_tools/seq_sub_piece_matcher.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace klib {

std::expected<SeqSubPieceMatcher, SeqMatchErr> SeqSubPieceMatcher::build(std::span<const uint32_t> t) {
  const size_t n = t.size();
  if (n == 0) return std::unexpected(SeqMatchErr::EmptyTarget);
  if (n > kMaxTargetLen) return std::unexpected(SeqMatchErr::TargetLenOverflow);

  SeqSubPieceMatcher m;
  m.chain_len_ = static_cast<uint32_t>(n);
  Transitions transitions;  // while building; the matcher keeps them in its flat table
  transitions.reserve(std::min<size_t>(n, 256));
  auto find = [&](uint32_t node, uint32_t unit) -> std::optional<Step> {
    auto it = transitions.find(key(node, unit));
    if (it == transitions.end()) return std::nullopt;
    return it->second;
  };

  // Start of the run of equal consecutive units that holds each position.
  std::vector<uint32_t> run_start(n);
  for (size_t p = 1; p < n; ++p) run_start[p] = t[p] == t[p - 1] ? run_start[p - 1] : p;

  // Nodes ending at each position, in creation order; the chain node comes first.
  std::vector<std::vector<uint32_t>> ends(n);
  uint64_t next_id = n + 1;
  auto new_alias = [&](uint32_t from, uint32_t unit, size_t end, size_t start) -> std::expected<void, SeqMatchErr> {
    if (next_id > std::numeric_limits<uint32_t>::max()) return std::unexpected(SeqMatchErr::NodeIdExceed);
    auto id = static_cast<uint32_t>(next_id++);
    transitions.emplace(key(from, unit), Step{id, static_cast<uint16_t>(end)});
    m.aliases_.push_back(Alias{static_cast<uint32_t>(end + 1), static_cast<uint16_t>(start)});
    ends[end].push_back(id);
    return {};
  };

  for (size_t k = 0; k < n; ++k) {
    const uint32_t slot = unit_slot(t[k]);
    m.unit_bits_[slot >> 6] |= uint64_t{1} << (slot & 63);
  }
  for (size_t k = 0; k < n; ++k) {
    transitions.emplace(key(k, t[k]), Step{static_cast<uint32_t>(k + 1), static_cast<uint16_t>(k)});
    ends[k].push_back(k + 1);
  }

  // Every unit gets one root entry, leading to its first occurrence.
  for (size_t s = 1; s < n; ++s) {
    if (transitions.contains(key(0, t[s]))) continue;
    if (auto r = new_alias(0, t[s], s, s); !r) return std::unexpected(r.error());
  }

  // Cross links: a stretch ending at m, where t[m] == t[a], may go on as the occurrence starting after a.
  std::unordered_map<uint32_t, std::vector<uint32_t>> positions;
  for (size_t p = 0; p < n; ++p) positions[t[p]].push_back(p);
  for (size_t a = 0; a < n; ++a) {
    for (uint32_t mp : positions[t[a]]) {
      if (mp == a) continue;
      const size_t listed = ends[mp].size();
      for (size_t idx = 0; idx < listed; ++idx) {
        const uint32_t e = ends[mp][idx];
        uint32_t x = e;
        size_t s = run_start[mp];
        if (auto al = m.alias(e)) {
          x = al->chain_node;
          s = std::max<size_t>(al->start, s);
        }
        if (s + 1 < mp) continue;
        for (size_t S = a + 1; S < n; ++S) {
          auto step = find(x, t[S]);
          if (!step) {
            if (auto r = new_alias(x, t[S], S, a); !r) return std::unexpected(r.error());
            break;
          }
          auto al = m.alias(step->node);
          x = al ? al->chain_node : step->node;
        }
      }
    }
  }

  m.transition_count_ = transitions.size();
  m.slots_.resize(std::bit_ceil(2 * transitions.size()));
  for (const auto& [k, step] : transitions) {
    size_t i = m.slot_of(k);
    while (m.slots_[i].step.node != 0) i = (i + 1) & (m.slots_.size() - 1);
    m.slots_[i] = Slot{k, step};
  }
  m.aliases_.shrink_to_fit();
  return m;
}

}  // namespace klib
