/*
 * Each lookup is counted and appends its fixed readings before the failure check, so a failing
 * unit still leaves its readings in `out`.
 */
#include "lookup_common/testing/map_provider.h"

namespace lookup_common::testing {

klib::Future<LookupResult> MapProvider::lookup(std::string_view unit, std::vector<std::string>& out) {
  ++lookups;
  auto it = readings_.find(std::string(unit));
  if (it != readings_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  if (failing_.contains(std::string(unit)))
    co_return std::unexpected(PronunciationError{"no reading for " + std::string(unit)});
  co_return LookupResult{};
}

}  // namespace lookup_common::testing
