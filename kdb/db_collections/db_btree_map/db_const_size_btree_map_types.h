#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

namespace kdb {

// The map's meta record, kept as the user meta of its node list: 32 bytes, integers little-endian, the
// fields in this order with no gaps.
struct DBBtreeDataInfoWithMeta {
  uint32_t chunk_size = 0;     // bytes of one node chunk, at least 256
  bool compact = true;         // chunks code keys and values as deltas from per-node bases
  uint64_t root = 0;           // node id of the root; 0 while the map is empty
  uint64_t len = 0;            // number of leaf entries
  uint32_t key_size = 0;
  uint32_t value_size = 0;     // 0 for a set
  uint8_t height = 0;          // 0 = empty, 1 = the root is a leaf
  bool value_ordered = false;  // entries with equal keys are ordered by value; separators carry the value
  uint8_t spare = 0;           // carried unchanged

  static constexpr std::string_view kCsTypeName = "kdb::db_collections::db_btree_map::DBBtreeDataInfoWithMeta<()>";
  static constexpr auto kCsFields = std::tuple{
      &DBBtreeDataInfoWithMeta::chunk_size, &DBBtreeDataInfoWithMeta::compact,  &DBBtreeDataInfoWithMeta::root,
      &DBBtreeDataInfoWithMeta::len,        &DBBtreeDataInfoWithMeta::key_size, &DBBtreeDataInfoWithMeta::value_size,
      &DBBtreeDataInfoWithMeta::height,     &DBBtreeDataInfoWithMeta::value_ordered, &DBBtreeDataInfoWithMeta::spare};

  bool operator==(const DBBtreeDataInfoWithMeta&) const = default;
};

// Nodes an editor decodes before it writes them all out: about 2.5 MiB of entries, in chunks.
uint64_t btree_node_budget(const DBBtreeDataInfoWithMeta& info);

}  // namespace kdb
