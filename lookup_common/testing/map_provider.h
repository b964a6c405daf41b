#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "klib/task/poll.h"
#include "klib/testing/manual_waker.h"
#include "lookup_common/search_and_methods/pronunciation_provider.h"

namespace lookup_common::testing {

// A provider with fixed readings that counts its lookups and fails for the units it is told to.
class MapProvider final : public PronunciationProvider {
 public:
  MapProvider(std::map<std::string, std::vector<std::string>> readings, std::set<std::string> failing = {})
      : readings_(std::move(readings)), failing_(std::move(failing)) {}

  std::string debug_text() const override { return "MapProvider"; }
  klib::Future<LookupResult> lookup(std::string_view unit, std::vector<std::string>& out) override;

  int lookups = 0;

 private:
  std::map<std::string, std::vector<std::string>> readings_;
  std::set<std::string> failing_;
};

// Polls a future that completes without waiting (every provider and search here does) to its output.
template <class F>
auto run_now(F&& fut) {
  klib::testing::ManualWaker w;
  auto p = w.poll(fut);
  if (!p.is_ready()) std::abort();
  if constexpr (!std::is_void_v<klib::PollOutput<std::remove_reference_t<F>>>) return p.take();
}

}  // namespace lookup_common::testing
