#include "kdb/db_collections/db_btree_map/db_const_size_btree_map_types.h"

#include <algorithm>

#include "kdb/db_utils/le.h"

namespace kdb {

std::array<uint8_t, DBBtreeDataInfoWithMeta::kSize> DBBtreeDataInfoWithMeta::serialize() const {
  std::array<uint8_t, kSize> out{};
  store_le<uint32_t>(&out[0], chunk_size);
  out[4] = compact ? 1 : 0;
  store_le<uint64_t>(&out[5], root);
  store_le<uint64_t>(&out[13], len);
  store_le<uint32_t>(&out[21], key_size);
  store_le<uint32_t>(&out[25], value_size);
  out[29] = height;
  out[30] = value_ordered ? 1 : 0;
  out[31] = spare;
  return out;
}

DBResult<DBBtreeDataInfoWithMeta> DBBtreeDataInfoWithMeta::deserialize(std::span<const uint8_t, kSize> bytes) {
  for (size_t at : {size_t{4}, size_t{30}}) {
    if (bytes[at] > 1) return std::unexpected(DBError::cs_serialize(klib::CSSerializeErr::unexpected_byte("bool", bytes[at])));
  }
  DBBtreeDataInfoWithMeta info;
  info.chunk_size = load_le<uint32_t>(&bytes[0]);
  info.compact = bytes[4] == 1;
  info.root = load_le<uint64_t>(&bytes[5]);
  info.len = load_le<uint64_t>(&bytes[13]);
  info.key_size = load_le<uint32_t>(&bytes[21]);
  info.value_size = load_le<uint32_t>(&bytes[25]);
  info.height = bytes[29];
  info.value_ordered = bytes[30] == 1;
  info.spare = bytes[31];
  return info;
}

uint64_t btree_node_budget(const DBBtreeDataInfoWithMeta& info) {
  // 32-bit arithmetic throughout, as the budget has always been computed.
  uint32_t k = info.key_size;
  uint32_t v = info.value_size;
  uint32_t per_entry = (std::max<uint32_t>(v, 8) + v + k) / 4;
  return (uint32_t{0x280000} / per_entry) / info.chunk_size;
}

}  // namespace kdb
