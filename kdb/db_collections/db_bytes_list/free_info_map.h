#pragma once

// The free-space map of a bytes list: a B-tree map from a block's listed room to its block id, with one
// entry for every block whose room is enough to take rows. Blocks may share a room; entries with equal
// rooms are ordered by block id.

#include <cstdint>
#include <optional>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_storage/db_error.h"
#include "klib/task/future.h"

namespace kdb {

using FreeInfoMap = DBConstSizeBTreeMap<uint64_t, uint64_t>;

inline constexpr uint32_t kFreeInfoMapChunkSize = 4096;

struct ListFreeInfoMap {
  // Best fit: the block with the least listed room not below `need`, the smallest id among equal rooms.
  // The cursor stays on its entry.
  static klib::Future<DBResult<std::optional<uint64_t>>> find_room(BTreeMapEditor& ed, uint64_t need, BTreeCtx ctx);

  // Moves block b's entry from listed room o to listed room n; 0 stands for no entry. The entry (o, b)
  // must be in the map exactly once.
  static klib::Future<DBResult<void>> apply_edits(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t b, uint64_t o, uint64_t n);
};

}  // namespace kdb
