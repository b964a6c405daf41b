#include "kdb/db_collections/db_btree_map/db_const_size_btree_map_types.h"

#include <algorithm>

namespace kdb {

uint64_t btree_node_budget(const DBBtreeDataInfoWithMeta& info) {
  // 32-bit arithmetic throughout, as the budget has always been computed.
  uint32_t k = info.key_size;
  uint32_t v = info.value_size;
  uint32_t per_entry = (std::max<uint32_t>(v, 8) + v + k) / 4;
  return (uint32_t{0x280000} / per_entry) / info.chunk_size;
}

}  // namespace kdb
