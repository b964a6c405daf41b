/*
 * Turns a pair of u32 numbers into one fixed-width big-endian record and back. The list in the
 * header sizes its widths with the first function and passes its clusters through the other two.
 */
#include "kdb/db_collections/db_compact_int_cluster_list/db_compact_int_cluster_list.h"

namespace kdb {

uint8_t compact_int_width(uint32_t value) {
  if (value < (1u << 8)) return 1;
  if (value < (1u << 16)) return 2;
  if (value < (1u << 24)) return 3;
  return 4;
}

DBResult<std::vector<uint8_t>> encode_cluster(const Cluster& cluster, SchemaMata widths) {
  if (widths.first_width > 4 || widths.second_width > 4) {
    return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::WriteOverflow));
  }
  // A width of 0 to 4 gets here; a number that does not fit its width comes back as the codec's
  // error, not cut short.
  auto bytes = klib::compact_int_encode_fixed(cluster.first, cluster.second, widths.first_width, widths.second_width);
  if (!bytes) return std::unexpected(DBError::compact_int(std::move(bytes.error())));
  return std::move(*bytes);
}

DBResult<Cluster> decode_cluster(std::span<const uint8_t> bytes, SchemaMata widths) {
  if (widths.first_width > 4 || widths.second_width > 4) {
    return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::ReadOverflow));
  }
  // Longer input passes, and the bytes after both widths are ignored.
  if (bytes.size() < size_t(widths.first_width) + widths.second_width) {
    return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::DeserializeBufLen));
  }
  auto big_endian = [&](size_t at, uint8_t width) {
    uint32_t v = 0;
    // With 01 2C the value goes 1, then 1·256 + 44 = 300; width 0 leaves it 0.
    for (size_t i = 0; i < width; ++i) v = v << 8 | bytes[at + i];
    return v;
  };
  return Cluster{big_endian(0, widths.first_width), big_endian(widths.first_width, widths.second_width)};
}

}  // namespace kdb
