#pragma once

// Index of a target sequence that lets a query be walked through it one unit at a time.
//
// Node 0 is the root; nodes 1..n form the chain (node k stands for the target prefix of length k, ending at
// position k - 1); every later node is an alias node standing for a stretch [start, end] of the target and
// continuing as the chain node that ends at the same position. Transitions lead from a node on a unit to
// the node that ends where that unit sits in the target.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "klib/utils/sequence_tools/seq_match_error.h"

namespace klib {

class SeqSubPieceMatcher {
 public:
  struct Step {
    uint32_t node;
    uint16_t end;  // target position of the unit just matched
  };
  struct Alias {
    uint32_t chain_node;
    uint16_t start;  // first target position of the stretch the node stands for
  };

  static constexpr size_t kMaxTargetLen = 65535;

  static std::expected<SeqSubPieceMatcher, SeqMatchErr> build(std::span<const uint32_t> target);

  std::optional<Step> lookup(uint32_t node, uint32_t unit) const {
    // Every transition is on a unit of the target: most units of an unrelated query end here.
    const uint32_t slot = unit_slot(unit);
    if (!((unit_bits_[slot >> 6] >> (slot & 63)) & 1)) return std::nullopt;
    const uint64_t k = key(node, unit);
    for (size_t i = slot_of(k);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.step.node == 0) return std::nullopt;
      if (s.key == k) return s.step;
    }
  }
  std::optional<Alias> alias(uint32_t node) const {
    if (node <= chain_len_) return std::nullopt;
    return aliases_[node - chain_len_ - 1];
  }
  uint16_t last_pos() const { return static_cast<uint16_t>(chain_len_ - 1); }

  size_t transition_count() const { return transition_count_; }
  size_t alias_count() const { return aliases_.size(); }

 private:
  static uint64_t key(uint32_t node, uint32_t unit) { return (uint64_t{node} << 32) | unit; }
  static uint32_t unit_slot(uint32_t unit) { return (unit * 0x9E3779B1u) >> 24; }

  static size_t hash(uint64_t k) {
    k *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(k ^ (k >> 29));
  }
  size_t slot_of(uint64_t k) const { return hash(k) & (slots_.size() - 1); }
  struct KeyHash {
    size_t operator()(uint64_t k) const noexcept { return hash(k); }
  };
  using Transitions = std::unordered_map<uint64_t, Step, KeyHash>;

  // The transitions in open addressing, a power of two slots, at most half of them used. No transition
  // leads to the root, so node 0 marks a free slot.
  struct Slot {
    uint64_t key = 0;
    Step step{0, 0};
  };
  std::vector<Slot> slots_;
  size_t transition_count_ = 0;
  std::array<uint64_t, 4> unit_bits_{};  // a bit per unit_slot of the target's units
  std::vector<Alias> aliases_;           // alias node chain_len_ + 1 + i is entry i
  uint32_t chain_len_ = 0;
};

}  // namespace klib
