/*
 * Looks up the readings of a unit in a two-column container and decides when a search text needs
 * the variant table. open hands a reader's error back to its caller, while built_in treats the
 * same error as fatal, so it has no failure to report.
 */
#include "lookup_common/search_and_methods/column_provider.h"

#include <algorithm>

#include "kfull_text/chinese_convert/pinyin_table.h"
#include "klib/macros/fatal.h"

namespace lookup_common {

klib::ColumnResult<ColumnProvider> ColumnProvider::open(std::span<const uint8_t> container) {
  auto reader = klib::ColumnReader::open(container, 2);
  if (!reader) return std::unexpected(reader.error());
  return ColumnProvider(std::move(*reader));
}

ColumnProvider ColumnProvider::built_in() {
  auto p = open(kfull_text::pinyin_table());
  if (!p) klib::fatal("the built-in pinyin table does not open: " + p.error().message());
  return std::move(*p);
}

klib::Future<LookupResult> ColumnProvider::lookup(std::string_view unit, std::vector<std::string>& out) {
  auto values = reader_.lookup(unit);
  if (!values) co_return std::unexpected(PronunciationError{values.error().message()});
  for (auto& v : *values) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  }
  co_return LookupResult{};
}

void ColumnProvider::adjust_query(std::string_view prepared, CharMap&, PrepareFlags& flags) {
  // One ASCII letter anywhere is enough: "北京b" sets the flag, while "ü" and "123" leave it as it
  // was.
  if (std::any_of(prepared.begin(), prepared.end(),
                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
    flags.variant_table = true;
  }
}

}  // namespace lookup_common
