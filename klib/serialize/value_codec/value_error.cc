/*
 * Formats the messages of record readers, with each factory handing its text to custom(), so the
 * error's kind is Message and callers can tell them apart only by text.
 */
#include "klib/serialize/value_codec/value_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace klib {

ValueError ValueError::missing_field(std::string_view key) { return custom(fmt::format("missing field `{}`", key)); }

ValueError ValueError::duplicate_field(std::string_view key) {
  return custom(fmt::format("duplicate field `{}`", key));
}

ValueError ValueError::unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected) {
  std::string list;
  // Even an empty name adds two backticks, so list is empty only before the first name.
  for (auto v : expected) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", v);
  return custom(fmt::format("unknown variant `{}`, expected one of {}", name, list));
}

ValueError ValueError::invalid_value(uint64_t value, std::initializer_list<uint64_t> expected) {
  return custom(fmt::format("invalid value: {}, expected one of: {}", value, fmt::join(expected, ", ")));
}

}  // namespace klib
