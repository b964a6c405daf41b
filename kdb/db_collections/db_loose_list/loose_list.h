#pragma once

// A loose list: rows of one fixed length in the slots of one box, each slot the row and a flag byte (bit 7
// in use, bits 0-6 the row's tag). Freed slots are kept in a free map (free_store.h) and handed out again,
// greatest first, before the list grows; free slots at the end are cut off when the list is saved.
//
// The boxes are the truth: a locked list reads the list's record and opens its free map through its
// context, and edits a private copy of the record, which reaches the box with `save` and other
// transactions with the commit. An aborted transaction so takes every change of the list with it; the
// shared state is only the lock that serialises the list's users.
//
//   auto list = co_await DBLooseList<PlainMInfo>::open(ctx, box);
//   auto locked = co_await list->lock(ctx);
//   uint64_t slot = *co_await locked->push(ctx, row, tag);
//   co_await locked->save(ctx);
//
// The coroutines' bodies are in loose_list_impl.h, compiled once per record type and context kind (the plain
// list's in loose_list.cc, the bytes list's data list's in db_bytes_list/data_list.cc).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_collections/db_loose_list/context_boxes.h"
#include "kdb/db_collections/db_loose_list/free_store.h"
#include "kdb/db_collections/db_loose_list/loose_list_meta.h"
#include "kdb/db_collections/db_loose_list/loose_slots.h"
#include "kdb/db_collections/types/collection_kind.h"
#include "kdb/db_collections/types/singleton_registry.h"
#include "kdb/db_context/storage_lock_slot.h"
#include "kdb/db_lock_order.h"
#include "kdb/db_storage/db_error.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"

namespace kdb {

template <class M>
struct DBLooseListInner {
  static constexpr uint16_t kTypeKey = kLooseListTypeKey;

  explicit DBLooseListInner(DBBox b) : b(std::move(b)) {}
  const DBBox& registry_box() const { return b; }

  DBBox b;
  klib::AsyncLock<> lock{kRankCollection};
};

template <class M>
class DBLooseListLocked;

// The handle of a list whose box starts with the record `M` (17 bytes of the list's own, then the record
// of the collection built on it).
template <class M>
class DBLooseList {
 public:
  using Inner = DBLooseListInner<M>;
  using Ext = decltype(M::ext);

  explicit DBLooseList(SingletonColl<Inner> inner) : inner(std::move(inner)) {}

  // Makes a new list of `row_len`-byte rows in `box` (untyped, or a bytes list's box), with its free map in
  // a new box.
  template <class Ctx>
  static klib::Future<DBResult<DBLooseList>> create(Ctx& ctx, DBBox box, uint32_t row_len, Ext ext = {});

  // Opens the list in `box`; a box opened before gives its registered state without a read.
  template <class Ctx>
  static klib::Future<DBResult<DBLooseList>> open(Ctx& ctx, DBBox box);

  // Takes the list's lock, then its free map's, reading both as the context sees them. While it waits for
  // the list, the context's storage lock is let go (see storage_lock_slot.h).
  template <class Ctx>
  klib::Future<DBResult<DBLooseListLocked<M>>> lock(Ctx& ctx) const;

  // Queues the free store's box on `work` and marks the list's box removed. Only the list's own 17 bytes
  // are read; the shared state is not consulted.
  static klib::Future<DBResult<void>> remove_box(DBContextWriteLocked& ctx, const DBBox& box,
                                                 std::vector<uint32_t>& work);

  SingletonColl<Inner> inner;

 private:
  static DBResult<DBLooseList> registered(DBBox box) {
    auto inner = SingletonRegistry::get_or_insert(std::make_shared<Inner>(std::move(box)));
    if (!inner) return std::unexpected(std::move(inner.error()));
    return DBLooseList(std::move(*inner));
  }

  template <class Ctx>
  static klib::Future<DBResult<FreeStoreHandle>> open_store_of(Ctx& ctx, uint32_t id);
};

// A locked list. It holds the list's lock and its free map's lock until it is dropped; nothing is written
// on drop, so what was not saved is lost.
template <class M>
class DBLooseListLocked {
 public:
  DBLooseListLocked(klib::AsyncLock<>::Guard guard, DBBoxWithMeta<M> box, const M& meta, FreeStoreHandle handle,
                    std::unique_ptr<LockedFreeStore> store)
      : guard_(std::move(guard)),
        slots_{std::move(box), meta, meta, {}, {}},
        handle_(std::make_unique<FreeStoreHandle>(std::move(handle))),
        store_(std::move(store)) {}

  const M& meta() const { return slots_.meta; }
  // The record of the collection built on the list; a change is written by the next save.
  decltype(M::ext)& ext() { return slots_.meta.ext; }
  LooseSlots<M>& slots() { return slots_; }
  uint64_t free_count() const { return free_slot_count(*store_); }
  const LockedFreeStore& free_store() const { return *store_; }

  template <class Ctx>
  klib::Future<DBResult<std::pair<bool, uint8_t>>> is_used(Ctx& ctx, uint64_t i) const {
    return slots_.is_used(ctx, i);
  }
  template <class Ctx>
  klib::Future<DBResult<std::optional<LooseRow>>> get(Ctx& ctx, uint64_t i) {
    return slots_.get(ctx, i);
  }
  template <class Ctx>
  klib::Future<DBResult<bool>> set(Ctx& ctx, uint64_t i, std::span<const uint8_t> value, uint8_t tag) {
    return slots_.set(ctx, i, value, tag);
  }

  // Stores a row in the greatest free slot, else in a new slot at the end; returns the slot.
  template <class Ctx>
  klib::Future<DBResult<uint64_t>> push(Ctx& ctx, std::span<const uint8_t> value, uint8_t tag);

  // Hands out a slot like `push` without writing it: it reads as free until its first write. With `lowest`
  // the lowest free slot is taken instead of the greatest: moving blocks down away from the end, the slots
  // freed above must not be handed out again.
  template <class Ctx>
  klib::Future<DBResult<uint64_t>> reserve(Ctx& ctx, bool lowest = false);

  // Frees slot i; false when it was not in use. Freeing the last slot lowers the count instead.
  template <class Ctx>
  klib::Future<DBResult<bool>> remove(Ctx& ctx, uint64_t i);

  // Cuts the free slots at the end off the list; returns how many went.
  template <class Ctx>
  klib::Future<DBResult<uint64_t>> trim(Ctx& ctx);

  // Takes the free slots that lie at the end out of the free map and sets the data to the slots left.
  template <class Ctx>
  klib::Future<DBResult<void>> trim_tail(Ctx& ctx);

  // Writes what changed: the trimmed end, the free map and the record (only when a field differs from
  // what was found at lock time or last written).
  template <class Ctx>
  klib::Future<DBResult<void>> save(Ctx& ctx);

  // The free map's editor. A list whose free slots are still in a varint stack moves them into a new free
  // map first, once and for good; only a write transaction can, as it creates the map's box and removes the
  // stack's. The new map reaches the list's record with the next save.
  template <class Ctx>
  klib::Future<DBResult<BTreeMapEditor*>> free_map_editor(Ctx& ctx);

 private:
  // The greatest (or the lowest) free slot, taken out of the free map; none when there is no free slot.
  template <class Ctx>
  klib::Future<DBResult<std::optional<uint64_t>>> take_free(Ctx& ctx, bool lowest);

  klib::Future<DBResult<void>> upgrade_free_map(DBContextWriteLocked& ctx);

  klib::AsyncLock<>::Guard guard_;
  LooseSlots<M> slots_;
  std::unique_ptr<FreeStoreHandle> handle_;  // keeps the free store open while `store_` holds its lock
  std::unique_ptr<LockedFreeStore> store_;
};

}  // namespace kdb
