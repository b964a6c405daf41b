#pragma once

// The edits the lists make to their B-tree maps (the loose lists' free maps, the bytes list's free-space
// map), in one place: a free map is a set of u64 slot indexes, the free-space map holds (room, block) pairs
// whose rooms may repeat.

#include <cstdint>
#include <optional>

#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"
#include "kdb/db_storage/db_error.h"
#include "klib/task/future.h"

namespace kdb {

// The key of the map's greatest entry; none when the map is empty.
klib::Future<DBResult<std::optional<uint64_t>>> last_map_key(BTreeMapEditor& ed, BTreeCtx ctx);
// The key of the map's least entry; none when the map is empty.
klib::Future<DBResult<std::optional<uint64_t>>> first_map_key(BTreeMapEditor& ed, BTreeCtx ctx);

// Inserts the entry (key, value); an entry already there stays as it is. A set has no value.
klib::Future<DBResult<void>> insert_map_entry(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t key,
                                              std::optional<uint64_t> value);
// Removes the entries from (key, value) to (key, value); returns how many went.
klib::Future<DBResult<uint64_t>> remove_map_entry(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t key,
                                                  std::optional<uint64_t> value);
// Removes the greatest entry.
klib::Future<DBResult<void>> pop_last_map_entry(BTreeMapEditor& ed, BTreeCtx ctx);
// Writes the editor's nodes out when it holds as many as its budget allows.
klib::Future<DBResult<void>> save_map_if_over_budget(BTreeMapEditor& ed, BTreeCtx ctx);
// Writes what the editor changed.
klib::Future<DBResult<void>> save_map(BTreeMapEditor& ed, BTreeCtx ctx);

}  // namespace kdb
