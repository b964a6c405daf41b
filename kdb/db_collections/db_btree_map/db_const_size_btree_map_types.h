#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kdb/db_error.h"

namespace kdb {

// The map's meta record, kept as the user meta of its node list: 32 bytes, integers little-endian.
struct DBBtreeDataInfoWithMeta {
  static constexpr size_t kSize = 32;

  uint32_t chunk_size = 0;  // bytes of one node chunk, at least 256
  bool compact = true;      // chunks code keys and values as deltas from per-node bases
  uint64_t root = 0;        // node id of the root; 0 while the map is empty
  uint64_t len = 0;         // number of leaf entries
  uint32_t key_size = 0;
  uint32_t value_size = 0;  // 0 for a set
  uint8_t height = 0;       // 0 = empty, 1 = the root is a leaf
  bool value_ordered = false;  // entries with equal keys are ordered by value; separators carry the value
  uint8_t spare = 0;        // carried unchanged

  std::array<uint8_t, kSize> serialize() const;
  // Fails with CSSerializeErr when a bool byte is neither 0 nor 1.
  static DBResult<DBBtreeDataInfoWithMeta> deserialize(std::span<const uint8_t, kSize> bytes);

  bool operator==(const DBBtreeDataInfoWithMeta&) const = default;
};

// Nodes an editor decodes before it writes them all out: about 2.5 MiB of entries, in chunks.
uint64_t btree_node_budget(const DBBtreeDataInfoWithMeta& info);

}  // namespace kdb
