/*
 * Turns text into one 32-bit unit per grapheme cluster, so that a sequence matcher compares whole
 * clusters. Building learns the clusters of several scalars into `clusters_`; matching looks them
 * up there without adding any. Matching also writes to the matcher's own buffers, so one matcher
 * must not serve two calls at once.
 */
#include "klib/utils/sequence_tools/graphemes_fuzzy_matcher.h"

#include "klib/utils/sequence_tools/graphemes.h"

namespace klib {

std::expected<void, SeqMatchErr> GraphemesFuzzyMatcher::to_units(std::string_view text,
                                                                 std::span<const uint32_t> bounds, bool learn,
                                                                 std::vector<uint32_t>& units) {
  // The last bound is the text's length, so n clusters come with n + 1 bounds, and the single
  // bound of an empty text gives no unit.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view cluster = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    if (cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80) {
      units.push_back(static_cast<unsigned char>(cluster[0]));
      continue;
    }
    size_t pos = 0;
    const char32_t first = next_scalar(cluster, pos);
    // A lone scalar is its own unit; "e" followed by U+0301 leaves bytes over and goes to the map.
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
      // The size before the insert serves as the number: 0 for the first cluster, 1 for the
      // second.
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
  grapheme_bounds(text, g.bounds_);
  if (auto r = g.to_units(text, g.bounds_, true, units); !r) return std::unexpected(r.error());
  auto m = SeqFuzzyMatcher::build(SeqFuzzyMatcherConfig{}, std::move(units));
  if (!m) return std::unexpected(m.error());
  g.matcher_ = std::move(*m);
  return g;
}

MatchResult graphemes_match(GraphemesFuzzyMatcher& m, std::string_view text) {
  grapheme_bounds(text, m.bounds_);
  return graphemes_match(m, text, m.bounds_);
}

MatchResult graphemes_match(GraphemesFuzzyMatcher& m, std::string_view text, std::span<const uint32_t> bounds) {
  // to_units() appends, so units of the previous call must go first.
  m.units_.clear();
  (void)m.to_units(text, bounds, false, m.units_);  // cannot fail without learning
  return seq_fuzzy_match(m.matcher_, m.units_);
}

}  // namespace klib
