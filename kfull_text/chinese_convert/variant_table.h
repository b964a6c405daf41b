#pragma once

// Chinese variant folding. A table built into the program lists groups of variant characters
// (simplified, traditional and other variant forms), one group per line; the first character of a line
// is the group's representative, to which search folds every member.

#include <optional>
#include <string_view>

namespace kfull_text {

// The whole table: UTF-8 lines separated by line feeds, no line feed after the last.
std::string_view variant_table();

// The line of the group that holds `ch`, or nothing when `ch` belongs to no group.
std::optional<std::string_view> variant_group(char32_t ch);

}  // namespace kfull_text
