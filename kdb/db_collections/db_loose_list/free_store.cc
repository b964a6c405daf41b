// The free-slot store's coroutines, compiled once here for each context kind that uses them.

#include "kdb/db_collections/db_loose_list/free_store.h"

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"

namespace kdb {

// Opens the store that a stored id names. The data type recorded on the box, not the caller,
// decides which of the two kinds it is.
template <class Ctx>
klib::Future<DBResult<FreeStoreHandle>> open_free_store(Ctx& ctx, DBBox box, uint32_t id) {
  if (co_await check_box_data_type(box, CollectionKind::VarintStack)) {
    auto stack = co_await DBVarintStack::open(ctx, std::move(box));
    if (!stack) co_return std::unexpected(std::move(stack.error()));
    co_return FreeStoreHandle{id, std::move(*stack)};
  }
  // Whatever is not a varint stack has to be a B-tree set. A box of another type ends in an error
  // here instead of being read as a map.
  if (auto r = co_await require_box_data_type(box, CollectionKind::BTreeSet); !r) co_return std::unexpected(r.error());
  auto map = co_await FreeMap::open(ctx, std::move(box));
  if (!map) co_return std::unexpected(std::move(map.error()));
  co_return FreeStoreHandle{id, std::move(*map)};
}

// Despite its name this creates a new map in the box; open_free_store is the one for stores that
// already exist.
template <class Ctx>
klib::Future<DBResult<FreeStoreHandle>> open_free_map(Ctx& ctx, DBBox box, uint32_t id) {
  auto map = co_await FreeMap::create(ctx, std::move(box), kFreeMapChunkSize, true);
  if (!map) co_return std::unexpected(std::move(map.error()));
  co_return FreeStoreHandle{id, std::move(*map)};
}

// Locks whichever store the handle holds and returns it on the heap as one variant, so the caller
// need not know the kind. The locked store goes back to save_free_store to keep its changes.
template <class Ctx>
klib::Future<DBResult<std::unique_ptr<LockedFreeStore>>> lock_free_store(Ctx& ctx, const FreeStoreHandle& handle) {
  if (auto* map = std::get_if<FreeMap::Raw>(&handle.store)) {
    auto editor = co_await map->editor(ctx);
    if (!editor) co_return std::unexpected(std::move(editor.error()));
    co_return std::make_unique<LockedFreeStore>(std::move(*editor));
  }
  // The handle holds either a map or a stack, so this get cannot miss once the map has been ruled
  // out.
  auto stack = co_await std::get<DBVarintStack>(handle.store).lock(ctx);
  if (!stack) co_return std::unexpected(std::move(stack.error()));
  co_return std::make_unique<LockedFreeStore>(std::move(*stack));
}

template <class Ctx>
klib::Future<DBResult<void>> save_free_store(LockedFreeStore& store, Ctx& ctx) {
  // The variant still tells which kind was locked: a map editor is saved through save_map, a stack
  // through its own save.
  if (auto* ed = std::get_if<BTreeMapEditor>(&store)) co_return co_await save_map(*ed, ctx);
  co_return co_await std::get<DBVarintStack::Locked>(store).save(ctx);
}

// The template bodies are in this file, so a context kind can use a function only if it is listed
// here; otherwise linking fails.
template klib::Future<DBResult<FreeStoreHandle>> open_free_store(DBContextWriteLocked&, DBBox, uint32_t);
template klib::Future<DBResult<FreeStoreHandle>> open_free_store(DBStorageContext&, DBBox, uint32_t);
template klib::Future<DBResult<FreeStoreHandle>> open_free_store(DBContext&, DBBox, uint32_t);
// Creating a map, like saving a store below, is provided for the two writing contexts and not for
// DBContext.
template klib::Future<DBResult<FreeStoreHandle>> open_free_map(DBContextWriteLocked&, DBBox, uint32_t);
template klib::Future<DBResult<FreeStoreHandle>> open_free_map(DBStorageContext&, DBBox, uint32_t);
template klib::Future<DBResult<std::unique_ptr<LockedFreeStore>>> lock_free_store(DBContextWriteLocked&,
                                                                                  const FreeStoreHandle&);
template klib::Future<DBResult<std::unique_ptr<LockedFreeStore>>> lock_free_store(DBStorageContext&,
                                                                                  const FreeStoreHandle&);
template klib::Future<DBResult<std::unique_ptr<LockedFreeStore>>> lock_free_store(DBContext&, const FreeStoreHandle&);
template klib::Future<DBResult<void>> save_free_store(LockedFreeStore&, DBContextWriteLocked&);
template klib::Future<DBResult<void>> save_free_store(LockedFreeStore&, DBStorageContext&);

}  // namespace kdb
