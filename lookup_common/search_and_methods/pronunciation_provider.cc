/*
 * Joins several pronunciation sources into one provider and caches the readings of each unit as a
 * single string. The cache measures age with a counter instead of a clock: storing an entry or
 * refreshing an old one advances it, and entries left far behind are dropped once the map grows
 * too large.
 */
#include "lookup_common/search_and_methods/pronunciation_provider.h"

#include <iterator>

namespace lookup_common {

klib::Future<LookupResult> PronunciationNoProvider::lookup(std::string_view, std::vector<std::string>&) {
  co_return LookupResult{};
}

std::string PronunciationProviderMulti::debug_text() const {
  std::string s = "PronunciationProviderMulti([";
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i > 0) s += ", ";
    s += members_[i]->debug_text();
  }
  return s + "])";
}

// Members share one output list and run in order; the first error ends the lookup, leaving later
// members unasked.
klib::Future<LookupResult> PronunciationProviderMulti::lookup(std::string_view unit, std::vector<std::string>& out) {
  for (auto& member : members_) {
    LookupResult r = co_await member->lookup(unit, out);
    if (!r) co_return r;
  }
  co_return LookupResult{};
}

std::unique_ptr<PronunciationProvider> make_provider(std::vector<std::unique_ptr<PronunciationProvider>> list) {
  if (list.empty()) return std::make_unique<PronunciationNoProvider>();
  if (list.size() == 1) return std::move(list.front());
  return std::make_unique<PronunciationProviderMulti>(std::move(list));
}

// True with an empty list means the unit is known to have no readings; false means it is not
// cached.
bool PronunciationCache::get(std::string_view unit, std::vector<std::string>& out) {
  if (map_.empty()) return false;
  auto it = map_.find(unit);
  if (it == map_.end()) return false;
  Entry& e = it->second;
  if (counter_ - e.stamp > kRefreshAfter) e.stamp = ++counter_;
  out.clear();
  if (e.pronunciations.empty()) return true;
  for (size_t start = 0;;) {
    const size_t end = e.pronunciations.find('\0', start);
    // For the last reading end is npos, and substr cuts the oversized length to what remains.
    out.emplace_back(e.pronunciations.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

void PronunciationCache::put(std::string_view unit, const std::vector<std::string>& pronunciations) {
  std::string joined;
  for (size_t i = 0; i < pronunciations.size(); ++i) {
    if (i > 0) joined.push_back('\0');
    joined += pronunciations[i];
  }
  // Room for the whole cache at the first entry, not before: many searches never ask a provider.
  if (map_.bucket_count() < kMaxEntries) map_.reserve(kMaxEntries);
  map_.insert_or_assign(std::string(unit), Entry{std::move(joined), ++counter_});
  if (map_.size() > kMaxEntries) {
    // The entry just stored has age 0, so it survives.
    std::erase_if(map_, [&](const auto& kv) { return counter_ - kv.second.stamp > kKeepWithin; });
  }
}

}  // namespace lookup_common
