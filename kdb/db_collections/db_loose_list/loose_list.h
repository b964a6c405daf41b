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
#include "kdb/db_context/lock_beside_storage.h"
#include "kdb/db_error.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"

namespace kdb {

template <class M>
struct DBLooseListInner {
  static constexpr uint16_t kTypeKey = kLooseListTypeKey;

  explicit DBLooseListInner(DBBox b) : b(std::move(b)) {}
  const DBBox& registry_box() const { return b; }

  DBBox b;
  klib::AsyncLock<> lock;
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
  static klib::Future<DBResult<DBLooseList>> create(Ctx& ctx, DBBox box, uint32_t row_len, Ext ext = {}) {
    if (auto r = co_await init_collection_box_type(ctx, box, CollectionKind::LooseList); !r)
      co_return std::unexpected(r.error());
    auto store_box = co_await new_box(ctx);
    if (!store_box) co_return std::unexpected(std::move(store_box.error()));
    uint32_t store_id = co_await box_id(*store_box);
    auto store = co_await open_free_map(ctx, std::move(*store_box), store_id);
    if (!store) co_return std::unexpected(std::move(store.error()));
    M meta{.slot_count = 0, .free_store_box = store_id, .row_len = row_len, .reserved = 0, .ext = std::move(ext)};
    if (auto r = co_await DBBoxWithMeta<M>(box).write_meta(ctx, meta); !r) co_return std::unexpected(r.error());
    co_return registered(std::move(box));
  }

  // Opens the list in `box`; a box opened before gives its registered state without a read.
  template <class Ctx>
  static klib::Future<DBResult<DBLooseList>> open(Ctx& ctx, DBBox box) {
    if (auto r = co_await require_box_data_type(box, CollectionKind::LooseList); !r)
      co_return std::unexpected(r.error());
    auto found = SingletonRegistry::get<Inner>(box);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (*found) co_return DBLooseList(std::move(**found));
    auto meta = co_await DBBoxWithMeta<M>(box).read_meta(ctx);
    if (!meta) co_return std::unexpected(std::move(meta.error()));
    // The free store is checked here, so that a damaged list fails when it is opened.
    auto store = co_await open_store_of(ctx, meta->free_store_box);
    if (!store) co_return std::unexpected(std::move(store.error()));
    co_return registered(std::move(box));
  }

  // Takes the list's lock, then its free map's, reading both as the context sees them. While it waits for
  // the list, the context's storage lock is let go (see lock_beside_storage.h).
  template <class Ctx>
  klib::Future<DBResult<DBLooseListLocked<M>>> lock(Ctx& ctx) const {
    auto guard = co_await lock_beside_storage(ctx, inner->lock);
    DBBoxWithMeta<M> box(inner->b);
    auto meta = co_await box.read_meta(ctx);
    if (!meta) co_return std::unexpected(std::move(meta.error()));
    auto store = co_await open_store_of(ctx, meta->free_store_box);
    if (!store) co_return std::unexpected(std::move(store.error()));
    auto locked_store = co_await lock_free_store(*store);
    co_return DBLooseListLocked<M>(std::move(guard), std::move(box), *meta, std::move(*store), std::move(locked_store));
  }

  // Queues the free store's box on `work` and marks the list's box removed. Only the list's own 17 bytes
  // are read; the shared state is not consulted.
  static klib::Future<DBResult<void>> remove_box(DBContextWriteLocked& ctx, const DBBox& box,
                                                 std::vector<uint32_t>& work) {
    auto meta = co_await DBBoxWithMeta<PlainMInfo>(box).read_meta(ctx);
    if (!meta) co_return std::unexpected(std::move(meta.error()));
    work.push_back(meta->free_store_box);
    co_return co_await remove_box_by_id(ctx, co_await box_id(box));
  }

  SingletonColl<Inner> inner;

 private:
  static DBResult<DBLooseList> registered(DBBox box) {
    auto inner = SingletonRegistry::get_or_insert(std::make_shared<Inner>(std::move(box)));
    if (!inner) return std::unexpected(std::move(inner.error()));
    return DBLooseList(std::move(*inner));
  }

  template <class Ctx>
  static klib::Future<DBResult<FreeStoreHandle>> open_store_of(Ctx& ctx, uint32_t id) {
    auto box = co_await box_by_id(ctx, id);
    if (!box) co_return std::unexpected(std::move(box.error()));
    co_return co_await open_free_store(ctx, std::move(*box), id);
  }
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
  klib::Future<DBResult<uint64_t>> push(Ctx& ctx, std::span<const uint8_t> value, uint8_t tag) {
    auto slot = co_await take_free(ctx, false);
    if (!slot) co_return std::unexpected(std::move(slot.error()));
    uint64_t i = slot->value_or(slots_.meta.slot_count);
    if (auto r = co_await slots_.write_slot(ctx, i, value, tag); !r) co_return std::unexpected(std::move(r.error()));
    if (!*slot) slots_.meta.slot_count = i + 1;
    co_return i;
  }

  // Hands out a slot like `push` without writing it: it reads as free until its first write. With `lowest`
  // the lowest free slot is taken instead of the greatest: moving blocks down away from the end, the slots
  // freed above must not be handed out again.
  template <class Ctx>
  klib::Future<DBResult<uint64_t>> reserve(Ctx& ctx, bool lowest = false) {
    auto slot = co_await take_free(ctx, lowest);
    if (!slot) co_return std::unexpected(std::move(slot.error()));
    uint64_t i = slot->value_or(slots_.meta.slot_count);
    if (!*slot) {
      slots_.meta.slot_count = i + 1;
      uint64_t needed = slots_.meta.slot_count * (uint64_t{slots_.meta.row_len} + 1);
      uint64_t len = co_await box_len(ctx, slots_.box.b);
      if (len < DBBoxWithMeta<M>::kMetaSize + needed) {
        if (auto r = co_await slots_.box.set_data_len(ctx, needed); !r) co_return std::unexpected(std::move(r.error()));
      }
    }
    slots_.fresh.insert(i);
    co_return i;
  }

  // Frees slot i; false when it was not in use. Freeing the last slot lowers the count instead.
  template <class Ctx>
  klib::Future<DBResult<bool>> remove(Ctx& ctx, uint64_t i) {
    auto cleared = co_await slots_.clear_slot(ctx, i);
    if (!cleared || !*cleared) co_return cleared;
    if (i + 1 == slots_.meta.slot_count) {
      slots_.meta.slot_count = i;
    } else {
      auto editor = co_await free_map_editor(ctx);
      if (!editor) co_return std::unexpected(std::move(editor.error()));
      if (auto r = co_await insert_map_entry(**editor, ctx, i, std::nullopt); !r)
        co_return std::unexpected(std::move(r.error()));
    }
    co_return true;
  }

  // Cuts the free slots at the end off the list; returns how many went.
  template <class Ctx>
  klib::Future<DBResult<uint64_t>> trim(Ctx& ctx) {
    if (free_count() == 0 || slots_.meta.slot_count == 0) co_return uint64_t{0};
    uint64_t before = slots_.meta.slot_count;
    if (auto r = co_await trim_tail(ctx); !r) co_return std::unexpected(std::move(r.error()));
    co_return before - slots_.meta.slot_count;
  }

  // Takes the free slots that lie at the end out of the free map and sets the data to the slots left.
  template <class Ctx>
  klib::Future<DBResult<void>> trim_tail(Ctx& ctx) {
    uint64_t n = slots_.meta.slot_count;
    auto editor = co_await free_map_editor(ctx);
    if (!editor) co_return std::unexpected(std::move(editor.error()));
    for (;;) {
      auto last = co_await last_map_key(**editor, ctx);
      if (!last) co_return std::unexpected(std::move(last.error()));
      if (!*last || (**last == UINT64_MAX ? UINT64_MAX : **last + 1) < n) break;
      if (auto r = co_await pop_last_map_entry(**editor, ctx); !r) co_return r;
      n = std::min(**last, n);
    }
    slots_.meta.slot_count = n;
    co_return co_await slots_.box.set_data_len(ctx, n * (uint64_t{slots_.meta.row_len} + 1));
  }

  // Writes what changed: the trimmed end, the free map and the record (only when a field differs from
  // what was found at lock time or last written).
  template <class Ctx>
  klib::Future<DBResult<void>> save(Ctx& ctx) {
    if (slots_.meta.slot_count < slots_.saved_meta.slot_count) {
      if (auto r = co_await trim_tail(ctx); !r) co_return r;
    }
    if (auto r = co_await save_free_store(*store_, ctx); !r) co_return r;
    if (slots_.meta == slots_.saved_meta) co_return DBResult<void>{};
    if (auto r = co_await slots_.box.write_meta(ctx, slots_.meta); !r) co_return r;
    slots_.saved_meta = slots_.meta;
    co_return DBResult<void>{};
  }

  // The free map's editor. A list whose free slots are still in a varint stack moves them into a new free
  // map first, once and for good; only a write transaction can, as it creates the map's box and removes the
  // stack's. The new map reaches the list's record with the next save.
  template <class Ctx>
  klib::Future<DBResult<BTreeMapEditor*>> free_map_editor(Ctx& ctx) {
    if (auto* editor = std::get_if<BTreeMapEditor>(store_.get())) co_return editor;
    if constexpr (std::is_same_v<Ctx, DBContextWriteLocked>) {
      if (auto r = co_await upgrade_free_map(ctx); !r) co_return std::unexpected(std::move(r.error()));
      co_return &std::get<BTreeMapEditor>(*store_);
    } else {
      co_return std::unexpected(
          DBError(DBErrorKind::LogicErr, "loose list free slots in a varint stack need a write transaction"));
    }
  }

 private:
  // The greatest (or the lowest) free slot, taken out of the free map; none when there is no free slot.
  template <class Ctx>
  klib::Future<DBResult<std::optional<uint64_t>>> take_free(Ctx& ctx, bool lowest) {
    auto editor = co_await free_map_editor(ctx);
    if (!editor) co_return std::unexpected(std::move(editor.error()));
    if (auto r = co_await save_map_if_over_budget(**editor, ctx); !r) co_return std::unexpected(std::move(r.error()));
    std::optional<DBResult<std::optional<uint64_t>>> slot;
    if (lowest) {
      slot.emplace(co_await first_map_key(**editor, ctx));
    } else {
      slot.emplace(co_await last_map_key(**editor, ctx));
    }
    if (!*slot || !**slot) co_return std::move(*slot);
    if (auto r = co_await remove_map_entry(**editor, ctx, ***slot, std::nullopt); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
    co_return std::move(*slot);
  }

  klib::Future<DBResult<void>> upgrade_free_map(DBContextWriteLocked& ctx) {
    auto map_box = co_await new_box(ctx);
    if (!map_box) co_return std::unexpected(std::move(map_box.error()));
    uint32_t map_id = co_await box_id(*map_box);
    auto map = co_await open_free_map(ctx, std::move(*map_box), map_id);
    if (!map) co_return std::unexpected(std::move(map.error()));
    auto map_store = co_await lock_free_store(*map);
    auto& editor = std::get<BTreeMapEditor>(*map_store);
    auto& stack = std::get<DBVarintStack::Locked>(*store_);
    // Popped from the top: the slots go in in the reverse of their push order; a slot held twice goes in once.
    for (;;) {
      auto slot = co_await stack.pop(ctx);
      if (!slot) co_return std::unexpected(std::move(slot.error()));
      if (!*slot) break;
      if (auto r = co_await insert_map_entry(editor, ctx, **slot, std::nullopt); !r) co_return r;
    }
    if (auto r = co_await save_map(editor, ctx); !r) co_return r;
    // The switch: from here on the list works with its new free map, whatever the rest answers.
    auto old_store = std::exchange(store_, std::move(map_store));
    auto old_handle = std::exchange(handle_, std::make_unique<FreeStoreHandle>(std::move(*map)));
    slots_.meta.free_store_box = map_id;
    auto saved = co_await save_free_store(*old_store, ctx);
    old_store.reset();  // the stack's lock goes before its handle
    if (!saved) co_return saved;
    // A varint stack owns no other box: removing its box removes all it has.
    co_return co_await remove_box_by_id(ctx, old_handle->box_id);
  }

  klib::AsyncLock<>::Guard guard_;
  LooseSlots<M> slots_;
  std::unique_ptr<FreeStoreHandle> handle_;  // keeps the free store open while `store_` holds its lock
  std::unique_ptr<LockedFreeStore> store_;
};

}  // namespace kdb
