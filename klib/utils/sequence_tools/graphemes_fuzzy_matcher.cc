#include "klib/utils/sequence_tools/graphemes_fuzzy_matcher.h"

#include "klib/utils/sequence_tools/graphemes.h"

namespace klib {

std::expected<void, SeqMatchErr> GraphemesFuzzyMatcher::to_units(std::string_view text, bool learn,
                                                                  std::vector<uint32_t>& units) {
  grapheme_bounds(text, bounds_);
  for (size_t i = 0; i + 1 < bounds_.size(); ++i) {
    const std::string_view cluster = text.substr(bounds_[i], bounds_[i + 1] - bounds_[i]);
    size_t pos = 0;
    const char32_t first = next_scalar(cluster, pos);
    if (pos == cluster.size()) {
      units.push_back(first);
      continue;
    }
    auto it = clusters_.find(std::string(cluster));
    if (it != clusters_.end()) {
      units.push_back(it->second);
    } else if (!learn) {
      units.push_back(kUnknownCluster);
    } else {
      if (clusters_.size() >= kUnknownCluster) return std::unexpected(SeqMatchErr::GraphemeCountExceed);
      const auto unit = kClusterBase | static_cast<uint32_t>(clusters_.size());
      clusters_.emplace(cluster, unit);
      units.push_back(unit);
    }
  }
  return {};
}

std::expected<GraphemesFuzzyMatcher, SeqMatchErr> GraphemesFuzzyMatcher::build(std::string_view text) {
  GraphemesFuzzyMatcher g;
  std::vector<uint32_t> units;
  if (auto r = g.to_units(text, true, units); !r) return std::unexpected(r.error());
  auto m = SeqFuzzyMatcher::build(SeqFuzzyMatcherConfig{}, std::move(units));
  if (!m) return std::unexpected(m.error());
  g.matcher_ = std::move(*m);
  return g;
}

MatchResult graphemes_match(GraphemesFuzzyMatcher& m, std::string_view text) {
  m.units_.clear();
  (void)m.to_units(text, false, m.units_);  // cannot fail without learning
  return seq_fuzzy_match(m.matcher_, m.units_);
}

}  // namespace klib
