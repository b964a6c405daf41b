#pragma once

// Sources of the pronunciations (pinyin readings) of a text's units, and the bounded cache a search keeps
// of the ones it has already asked for.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "klib/task/future.h"
#include "lookup_common/search_and_methods/search_cfg_and_prepare.h"

namespace lookup_common {

struct PronunciationError {
  std::string text;
};

using LookupResult = std::expected<void, PronunciationError>;

class PronunciationProvider {
 public:
  virtual ~PronunciationProvider() = default;

  virtual std::string debug_text() const = 0;
  // Appends the unit's pronunciations to `out`. Both arguments must outlive the returned future.
  virtual klib::Future<LookupResult> lookup(std::string_view unit, std::vector<std::string>& out) = 0;
  // Called once per search text, after it was prepared and before its flags join the search's settings.
  virtual void adjust_query(std::string_view prepared, CharMap& map, PrepareFlags& flags) {}
};

// Knows no pronunciation.
class PronunciationNoProvider final : public PronunciationProvider {
 public:
  std::string debug_text() const override { return "PronunciationNoProvider"; }
  klib::Future<LookupResult> lookup(std::string_view unit, std::vector<std::string>& out) override;
};

// Asks each member in turn; the first error ends the walk.
class PronunciationProviderMulti final : public PronunciationProvider {
 public:
  explicit PronunciationProviderMulti(std::vector<std::unique_ptr<PronunciationProvider>> members)
      : members_(std::move(members)) {}
  std::string debug_text() const override;
  klib::Future<LookupResult> lookup(std::string_view unit, std::vector<std::string>& out) override;

 private:
  std::vector<std::unique_ptr<PronunciationProvider>> members_;
};

// The one provider of a search: none, the single one given, or all of them in order.
std::unique_ptr<PronunciationProvider> make_provider(std::vector<std::unique_ptr<PronunciationProvider>> list);

// Pronunciations of the units a search has already looked up. Entries not used for a while leave when the
// cache grows past its limit.
class PronunciationCache {
 public:
  static constexpr uint64_t kRefreshAfter = 1024;
  static constexpr uint64_t kKeepWithin = 2048;
  static constexpr size_t kMaxEntries = 4096;

  // On a hit, replaces `out` by the unit's pronunciations and answers true.
  bool get(std::string_view unit, std::vector<std::string>& out);
  void put(std::string_view unit, const std::vector<std::string>& pronunciations);
  size_t size() const { return map_.size(); }

 private:
  struct Entry {
    std::string pronunciations;  // separated by NUL bytes
    uint64_t stamp;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> map_;
  uint64_t counter_ = 0;
};

}  // namespace lookup_common
