#include "kfull_text/chinese_convert/variant_table.h"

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

// Character -> byte offset of the start of its line; built on first use.
const std::unordered_map<char32_t, uint32_t>& line_index() {
  static const auto index = [] {
    std::unordered_map<char32_t, uint32_t> map;
    const std::string_view table = variant_table();
    size_t line_start = 0;
    for (size_t pos = 0; pos < table.size();) {
      if (table[pos] == '\n') {
        line_start = ++pos;
        continue;
      }
      map[klib::next_scalar(table, pos)] = static_cast<uint32_t>(line_start);
    }
    return map;
  }();
  return index;
}

}  // namespace

std::string_view variant_table() {
  return {reinterpret_cast<const char*>(embedded::variant_table), embedded::variant_table_size};
}

std::optional<std::string_view> variant_group(char32_t ch) {
  const auto& index = line_index();
  auto it = index.find(ch);
  if (it == index.end()) return std::nullopt;
  std::string_view rest = variant_table().substr(it->second);
  return rest.substr(0, rest.find('\n'));
}

}  // namespace kfull_text
