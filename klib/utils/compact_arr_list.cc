/*
 * Gives a byte list as text without copying: the view points into the caller's bytes and must not
 * outlive them, and bytes that fail the UTF-8 check are logged instead.
 */
#include "klib/utils/compact_arr_list.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "klib/utils/array_utils/utf8_bytes.h"

namespace klib {

std::string_view compact_arr_text(std::span<const uint8_t> bytes) {
  if (utf8_valid(bytes)) return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  fmt::print(stderr,
             "ERROR klib::utils::collections::sorted_list::sorted_delta_list_types "
             "SortedDeltaListItemStr get method encounter illegal utf8 bytes: [{}]\n",
             fmt::join(bytes, ", "));
  return {};
}

}  // namespace klib
