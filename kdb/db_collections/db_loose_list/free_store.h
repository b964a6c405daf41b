#pragma once

// The free-slot store of a loose list: the indexes of its free slots, kept in a box of their own as a free
// map, a B-tree set of u64 slot indexes with 1024-byte node chunks.

#include <cstdint>
#include <optional>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_collections/types/collection_kind.h"
#include "kdb/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb {

using FreeMap = DBConstSizeBTreeMap<uint64_t, void>;

inline constexpr uint32_t kFreeMapChunkSize = 1024;

// A shared handle of a list's free map, with the id of the box it lives in.
struct FreeStoreHandle {
  uint32_t box_id = 0;
  FreeMap::Raw map;
};

// Opens the free map in box `id`. A box of another kind is WrongBoxType, and a map that is not a set of
// u64 keys is refused: its entries would be read as slot indexes.
template <class Ctx>
klib::Future<DBResult<FreeStoreHandle>> open_free_store(Ctx& ctx, DBBox box, uint32_t id) {
  if (auto r = co_await require_box_data_type(box, CollectionKind::BTreeSet); !r) co_return std::unexpected(r.error());
  auto map = co_await FreeMap::open(ctx, std::move(box));
  if (!map) co_return std::unexpected(std::move(map.error()));
  co_return FreeStoreHandle{id, std::move(*map)};
}

// Makes a new, empty free map in the empty box `id`.
template <class Ctx>
klib::Future<DBResult<FreeStoreHandle>> open_free_map(Ctx& ctx, DBBox box, uint32_t id) {
  auto map = co_await FreeMap::create(ctx, std::move(box), kFreeMapChunkSize, true);
  if (!map) co_return std::unexpected(std::move(map.error()));
  co_return FreeStoreHandle{id, std::move(*map)};
}

// The free map's editor; it holds the map's lock until it is dropped.
inline klib::Future<BTreeMapEditor> lock_free_store(const FreeStoreHandle& handle) { return handle.map.editor(); }

// The greatest free slot, none when there is none.
klib::Future<DBResult<std::optional<uint64_t>>> greatest_free_slot(BTreeMapEditor& ed, BTreeCtx ctx);

// The edits of the free map: they wait for the B-tree's insertion, range removal and node saving, and
// until then fail with LogicErr "loose list free map edits are not built".
klib::Future<DBResult<void>> take_free_slot(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t slot);
klib::Future<DBResult<void>> record_free_slot(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t slot);
klib::Future<DBResult<void>> pop_greatest_free_slot(BTreeMapEditor& ed, BTreeCtx ctx);
// Writes what the editor changed; an editor without changes writes nothing.
klib::Future<DBResult<void>> save_free_store(BTreeMapEditor& ed, BTreeCtx ctx);

}  // namespace kdb
