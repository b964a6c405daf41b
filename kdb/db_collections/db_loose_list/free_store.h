#pragma once

// The free-slot store of a loose list: the indexes of its free slots, in a box of their own. Lists made by
// this system keep them in a free map, a B-tree set of u64 slot indexes with 1024-byte node chunks; lists
// of older files may keep them in a varint stack, which the first operation that needs the free slots
// replaces by a free map (DBLooseListLocked::free_map_editor).

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_collections/db_loose_list/map_edits.h"
#include "kdb/db_collections/db_varint_stack/db_varint_stack.h"
#include "kdb/db_collections/types/collection_kind.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb {

using FreeMap = DBConstSizeBTreeMap<uint64_t, void>;

inline constexpr uint32_t kFreeMapChunkSize = 1024;

// A shared handle of a list's free store, with the id of the box it lives in.
struct FreeStoreHandle {
  uint32_t box_id = 0;
  std::variant<FreeMap::Raw, DBVarintStack> store;
};

// A locked free store: the free map's editor (holding the map's lock) or the locked varint stack.
using LockedFreeStore = std::variant<BTreeMapEditor, DBVarintStack::Locked>;

// Opens the store in box `id`: a free map, or a varint stack; a box of another kind is WrongBoxType. A map
// that is not a set of u64 keys is refused: its entries would be read as slot indexes. For every context kind.
template <class Ctx>
klib::Future<DBResult<FreeStoreHandle>> open_free_store(Ctx& ctx, DBBox box, uint32_t id);

// Makes a new, empty free map in the empty box `id`: in a write transaction or the direct context.
template <class Ctx>
klib::Future<DBResult<FreeStoreHandle>> open_free_map(Ctx& ctx, DBBox box, uint32_t id);

// Takes the store's lock, letting the context's storage lock go while it waits; the handle must outlive the
// locked store. A stack's meta is read then, and may fail. For every context kind.
template <class Ctx>
klib::Future<DBResult<std::unique_ptr<LockedFreeStore>>> lock_free_store(Ctx& ctx, const FreeStoreHandle& handle);

// The number of free slots the store holds.
inline uint64_t free_slot_count(const LockedFreeStore& store) {
  if (auto* ed = std::get_if<BTreeMapEditor>(&store)) return ed->info().len;
  return std::get<DBVarintStack::Locked>(store).info.count;
}

// Writes what the store changed: in a write transaction or the direct context.
template <class Ctx>
klib::Future<DBResult<void>> save_free_store(LockedFreeStore& store, Ctx& ctx);

}  // namespace kdb
