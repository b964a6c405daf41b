#include "kdb/db_schema/schema_item.h"

#include <random>
#include <string_view>

namespace kdb {

namespace {

uint64_t process_seed() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) | rd();
  }();
  return seed;
}

// The length of the longest valid UTF-8 prefix of `bytes`.
size_t valid_utf8_prefix(std::span<const uint8_t> bytes) {
  size_t n = bytes.size();
  while (n > 0 && !klib::utf8_valid(bytes.first(n))) --n;
  return n;
}

}  // namespace

size_t BoxIndexHash::operator()(uint32_t id) const {
  uint64_t x = (id ^ process_seed()) * 0x9E3779B97F4A7C15ULL;
  return size_t(x ^ (x >> 29));
}

DBError schema_name_not_found_error() { return DBError::owned(DBErrorKind::DBDataErr, "schema name not found"); }

DBResult<DBPathItem> name_segment(std::span<const uint8_t> bytes) {
  if (!klib::utf8_valid(bytes)) {
    return std::unexpected(DBError::utf8(Utf8Error{{bytes.begin(), bytes.end()}, valid_utf8_prefix(bytes)}));
  }
  return DBPathItem::from_str(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kdb
