#include "kfull_text/chinese_convert/variant_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "klib/utils/sequence_tools/graphemes.h"

namespace kfull_text {
namespace embedded {
extern const unsigned char variant_table[];
extern const size_t variant_table_size;
}  // namespace embedded

namespace {

// Character -> byte offset of the start of its line; built on first use. Texts are mostly letters, which
// lie below every character of the table and need no probe.
struct LineIndex {
  std::unordered_map<char32_t, uint32_t> map;
  char32_t lowest = 0;
};

const LineIndex& line_index() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static const auto& index = *new LineIndex([] {
    LineIndex index{{}, ~char32_t{0}};
    const std::string_view table = variant_table();
    size_t line_start = 0;
    for (size_t pos = 0; pos < table.size();) {
      if (table[pos] == '\n') {
        line_start = ++pos;
        continue;
      }
      const char32_t ch = klib::next_scalar(table, pos);
      index.map[ch] = static_cast<uint32_t>(line_start);
      index.lowest = std::min(index.lowest, ch);
    }
    return index;
  }());
  return index;
}

}  // namespace

std::string_view variant_table() {
  return {reinterpret_cast<const char*>(embedded::variant_table), embedded::variant_table_size};
}

std::optional<std::string_view> variant_group(char32_t ch) {
  const LineIndex& index = line_index();
  if (ch < index.lowest) return std::nullopt;
  auto it = index.map.find(ch);
  if (it == index.map.end()) return std::nullopt;
  std::string_view rest = variant_table().substr(it->second);
  return rest.substr(0, rest.find('\n'));
}

}  // namespace kfull_text
