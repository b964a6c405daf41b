/*
 * Turns a loose list's boxes into a locked, editable state and back. `lock` reads the record and
 * locks the free store under the list's lock; `push` and `reserve` then take a slot from the free
 * map or raise `slot_count`, and `remove` gives one back. Rows and flag bytes are written through
 * the context at once, while the record's changes stay in the private copy until `save`. A
 * reserved slot is in neither place: its flag still reads as free and the map no longer holds it,
 * so only its mark in `fresh` tells it from a free slot.
 */
#pragma once

// The bodies of the loose list's coroutines. They are compiled once per record type and context kind: the
// plain list's in loose_list.cc, the bytes list's data list's in db_bytes_list/data_list.cc, each with
// KDB_INSTANTIATE_LOOSE_LIST. Include this file only there; everyone else sees the declarations in
// loose_list.h.

#include <algorithm>
#include <utility>

#include "kdb/db_collections/db_loose_list/loose_list.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"

namespace kdb {

// Answers from the flag byte alone, so a slot that is reserved but not yet written reads as free
// here; `in_use_now` is the check that knows of reservations.
template <class M>
template <class Ctx>
auto LooseSlots<M>::is_used(Ctx& ctx, uint64_t i) const -> klib::Future<DBResult<std::pair<bool, uint8_t>>> {
  // Slots past the count are free by definition: bytes the box may still hold there are not looked
  // at.
  if (i >= meta.slot_count) co_return std::pair<bool, uint8_t>{false, 0};
  uint8_t flag = 0;
  if (auto r = co_await box.read_data(ctx, flag_pos(i), std::span(&flag, 1)); !r) {
    co_return std::unexpected(std::move(r.error()));
  }
  // The flag splits into bit 7 and the tag below it: 0x85 gives in use with tag 5, 0x05 gives
  // free.
  co_return std::pair<bool, uint8_t>{(flag & kSlotInUse) != 0, uint8_t(flag & 0x7F)};
}

// Tries the memory marks before the box: a slot that `get` found in use, then a reserved one, then
// the flag byte. It changes state, since asking about a reserved slot uses up its mark; a caller
// that gets true must go on to write the slot, or the next call falls back to the flag.
// `fresh_only` leaves out the first mark.
template <class M>
template <class Ctx>
auto LooseSlots<M>::in_use_now(Ctx& ctx, uint64_t i, bool fresh_only) -> klib::Future<DBResult<bool>> {
  if (!fresh_only && in_use.holds(i)) co_return true;
  if (fresh.erase(i) != 0) co_return true;
  auto used = co_await is_used(ctx, i);
  if (!used) co_return std::unexpected(std::move(used.error()));
  co_return used->first;
}

// Counts the slots that both the record and the box's length cover. With 16-byte rows a slot takes
// 17 bytes, so 40 bytes of data hold 2 whole slots, even when `slot_count` is 3.
template <class M>
template <class Ctx>
klib::Future<uint64_t> LooseSlots<M>::stored_end(Ctx& ctx) const {
  const uint64_t len = co_await box_len(ctx, box.b);
  // The box may be shorter than its record; the unsigned subtraction would then wrap to a huge
  // length.
  const uint64_t data = len > DBBoxWithMeta<M>::kMetaSize ? len - DBBoxWithMeta<M>::kMetaSize : 0;
  // A slot's flag byte is its last: a slot cut by the box end reads as free.
  co_return std::min(meta.slot_count, data / (uint64_t{meta.row_len} + 1));
}

// Reads row and flag in one go and parts them afterwards. A free slot and one past the end both
// give an empty optional, not an error.
template <class M>
template <class Ctx>
auto LooseSlots<M>::get(Ctx& ctx, uint64_t i) -> klib::Future<DBResult<std::optional<LooseRow>>> {
  if (i >= meta.slot_count) co_return std::optional<LooseRow>{};
  // Widened before the addition, so that the largest 32-bit row length does not wrap to 0.
  std::vector<uint8_t> bytes(uint64_t{meta.row_len} + 1);
  if (auto r = co_await box.read_data(ctx, slot_pos(i), bytes); !r) co_return std::unexpected(std::move(r.error()));
  uint8_t flag = bytes.back();
  if ((flag & kSlotInUse) == 0) co_return std::optional<LooseRow>{};
  // Lets a following `set` of the same slot skip reading the flag; `clear_slot` has to take this
  // mark away again.
  in_use.remember(i);
  bytes.pop_back();
  co_return std::optional<LooseRow>{LooseRow{std::move(bytes), uint8_t(flag & 0x7F)}};
}

// Writes the slot whatever its state, and updates neither `slot_count` nor the marks: the caller
// has settled that the slot is its own. `set` does so through `in_use_now`, `push` by taking a
// free slot.
template <class M>
template <class Ctx>
auto LooseSlots<M>::write_slot(Ctx& ctx, uint64_t i, std::span<const uint8_t> value, uint8_t tag) const
    -> klib::Future<DBResult<void>> {
  KDB_CHECK(value.size() == meta.row_len, "loose list row of another length than the list's");
  // A wider tag would spill into bit 7, which marks the slot as in use, and would be lost when
  // read back.
  KDB_CHECK(tag < 0x80, "loose list row tag wider than 7 bits");
  std::vector<uint8_t> bytes(value.begin(), value.end());
  // The flag goes in the same write as the row; tag 5 is stored as 0x85.
  bytes.push_back(tag | kSlotInUse);
  co_return co_await box.write_data(ctx, slot_pos(i), bytes);
}

// Overwrites a slot that is in use or reserved; a free slot, or one past the end, gives false and
// stays untouched. The first write of a reserved slot uses up its `fresh` mark, and from then on
// the flag byte says that it is in use.
template <class M>
template <class Ctx>
auto LooseSlots<M>::set(Ctx& ctx, uint64_t i, std::span<const uint8_t> value, uint8_t tag)
    -> klib::Future<DBResult<bool>> {
  auto used = co_await in_use_now(ctx, i, false);
  if (!used) co_return std::unexpected(std::move(used.error()));
  if (!*used) co_return false;
  if (auto r = co_await write_slot(ctx, i, value, tag); !r) co_return std::unexpected(std::move(r.error()));
  co_return true;
}

// Marks the slot free but leaves the free map and the count to `remove`. Only the flag byte is
// zeroed; the row's bytes stay in the box until the slot is written again or cut off.
template <class M>
template <class Ctx>
auto LooseSlots<M>::clear_slot(Ctx& ctx, uint64_t i) -> klib::Future<DBResult<bool>> {
  // A reserved slot that was never written still has a free flag, so dropping its mark is enough.
  if (fresh.erase(i) == 0) {
    auto used = co_await is_used(ctx, i);
    if (!used) co_return std::unexpected(std::move(used.error()));
    if (!used->first) co_return false;
    uint8_t zero = 0;
    if (auto r = co_await box.write_data(ctx, flag_pos(i), std::span<const uint8_t>(&zero, 1)); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
  }
  // With the mark left behind, a later `set` would take the freed slot for a used one and write a
  // row into it.
  in_use.forget(i);
  co_return true;
}

// Builds from the inside out: the free map's box must exist before the record can name it, and the
// list is registered only after its record is written, so a failure on the way leaves no
// registered state.
template <class M>
template <class Ctx>
auto DBLooseList<M>::create(Ctx& ctx, DBBox box, uint32_t row_len, Ext ext) -> klib::Future<DBResult<DBLooseList>> {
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

// The box's type is checked before the registry is asked, so it is checked on later opens too. The
// first open also reads the record and opens the free store, but keeps neither: `lock` reads both
// again.
template <class M>
template <class Ctx>
auto DBLooseList<M>::open(Ctx& ctx, DBBox box) -> klib::Future<DBResult<DBLooseList>> {
  if (auto r = co_await require_box_data_type(box, CollectionKind::LooseList); !r) co_return std::unexpected(r.error());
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

// Takes the locks in a fixed order, the list's before its free store's.
template <class M>
template <class Ctx>
auto DBLooseList<M>::lock(Ctx& ctx) const -> klib::Future<DBResult<DBLooseListLocked<M>>> {
  auto guard = co_await lock_beside_storage(ctx, inner->lock);
  DBBoxWithMeta<M> box(inner->b);
  // Read only once the lock is held: the user before may have saved another `slot_count`, or moved
  // the free slots to another box, while this one waited.
  auto meta = co_await box.read_meta(ctx);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  auto store = co_await open_store_of(ctx, meta->free_store_box);
  if (!store) co_return std::unexpected(std::move(store.error()));
  auto locked_store = co_await lock_free_store(ctx, *store);
  if (!locked_store) co_return std::unexpected(std::move(locked_store.error()));
  co_return DBLooseListLocked<M>(std::move(guard), std::move(box), *meta, std::move(*store), std::move(*locked_store));
}

// Reads the record as the plain one whatever `M` is, which works because an extension only follows
// the first 17 bytes. The free store's box is not removed here; whoever works off `work` has to do
// it.
template <class M>
auto DBLooseList<M>::remove_box(DBContextWriteLocked& ctx, const DBBox& box, std::vector<uint32_t>& work)
    -> klib::Future<DBResult<void>> {
  auto meta = co_await DBBoxWithMeta<PlainMInfo>(box).read_meta(ctx);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  work.push_back(meta->free_store_box);
  co_return co_await remove_box_by_id(ctx, co_await box_id(box));
}

template <class M>
template <class Ctx>
auto DBLooseList<M>::open_store_of(Ctx& ctx, uint32_t id) -> klib::Future<DBResult<FreeStoreHandle>> {
  auto box = co_await box_by_id(ctx, id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return co_await open_free_store(ctx, std::move(*box), id);
}

// With 5 slots and slots 1 and 3 free, the row goes to slot 3 and the count stays 5; with none
// free it goes to slot 5 and the count becomes 6.
template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::push(Ctx& ctx, std::span<const uint8_t> value, uint8_t tag)
    -> klib::Future<DBResult<uint64_t>> {
  auto slot = co_await take_free(ctx, false);
  if (!slot) co_return std::unexpected(std::move(slot.error()));
  uint64_t i = slot->value_or(slots_.meta.slot_count);
  if (auto r = co_await slots_.write_slot(ctx, i, value, tag); !r) co_return std::unexpected(std::move(r.error()));
  // Raised after the write, so a failed append does not leave the list with a slot that holds no
  // row.
  if (!*slot) slots_.meta.slot_count = i + 1;
  co_return i;
}

// Takes a slot as `push` does, but has no row to write, so for a new slot at the end it must see
// to the box's length itself.
template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::reserve(Ctx& ctx, bool lowest) -> klib::Future<DBResult<uint64_t>> {
  auto slot = co_await take_free(ctx, lowest);
  if (!slot) co_return std::unexpected(std::move(slot.error()));
  uint64_t i = slot->value_or(slots_.meta.slot_count);
  if (!*slot) {
    slots_.meta.slot_count = i + 1;
    uint64_t needed = slots_.meta.slot_count * (uint64_t{slots_.meta.row_len} + 1);
    uint64_t len = co_await box_len(ctx, slots_.box.b);
    // Only ever lengthens the box. `box_len` counts the record while `set_data_len` does not: 3
    // slots of 17 bytes need 51 bytes of data, so with a 17-byte record the box must have 68.
    if (len < DBBoxWithMeta<M>::kMetaSize + needed) {
      if (auto r = co_await slots_.box.set_data_len(ctx, needed); !r) co_return std::unexpected(std::move(r.error()));
    }
  }
  // Without this mark `set` and `remove` would read the free flag and refuse the slot.
  slots_.fresh.insert(i);
  co_return i;
}

// Frees at once in the box, by the flag, and then in the list's own state. With 5 slots and slot 3
// free, removing slot 4 lowers the count to 4 and leaves 3 in the map; `trim_tail` takes it out
// later.
template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::remove(Ctx& ctx, uint64_t i) -> klib::Future<DBResult<bool>> {
  auto cleared = co_await slots_.clear_slot(ctx, i);
  // Errors and "not in use" both end here, so a slot freed twice is not entered in the map again.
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

template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::trim(Ctx& ctx) -> klib::Future<DBResult<uint64_t>> {
  // Returning early also spares a list without free slots the move from a varint stack to a free
  // map.
  if (free_count() == 0 || slots_.meta.slot_count == 0) co_return uint64_t{0};
  uint64_t before = slots_.meta.slot_count;
  if (auto r = co_await trim_tail(ctx); !r) co_return std::unexpected(std::move(r.error()));
  co_return before - slots_.meta.slot_count;
}

// Works down from the greatest free slot while it touches the end. With 6 slots and 1, 4 and 5
// free, 5 and 4 are popped and the count becomes 4; slot 1 stays. A reserved slot is not in the
// map, so it stops the cut like a used one.
template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::trim_tail(Ctx& ctx) -> klib::Future<DBResult<void>> {
  uint64_t n = slots_.meta.slot_count;
  auto editor = co_await free_map_editor(ctx);
  if (!editor) co_return std::unexpected(std::move(editor.error()));
  for (;;) {
    auto last = co_await last_map_key(**editor, ctx);
    if (!last) co_return std::unexpected(std::move(last.error()));
    // The greatest key needs its own case, as adding 1 would wrap to 0 and end the loop.
    if (!*last || (**last == UINT64_MAX ? UINT64_MAX : **last + 1) < n) break;
    if (auto r = co_await pop_last_map_entry(**editor, ctx); !r) co_return r;
    // A key at or past the end is popped too, but must not raise the count: key 9 with 6 slots
    // leaves 6.
    n = std::min(**last, n);
  }
  slots_.meta.slot_count = n;
  // Done even when nothing was popped: `remove` may have lowered the count without shortening the
  // box.
  co_return co_await slots_.box.set_data_len(ctx, n * (uint64_t{slots_.meta.row_len} + 1));
}

// The order matters: trimming changes both the free map and the count, so it comes before either
// is written.
template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::save(Ctx& ctx) -> klib::Future<DBResult<void>> {
  if (slots_.meta.slot_count < slots_.saved_meta.slot_count) {
    if (auto r = co_await trim_tail(ctx); !r) co_return r;
  }
  if (auto r = co_await save_free_store(*store_, ctx); !r) co_return r;
  // A new free map changes `free_store_box`, so the record then differs and is written even with
  // the same count.
  if (slots_.meta == slots_.saved_meta) co_return DBResult<void>{};
  if (auto r = co_await slots_.box.write_meta(ctx, slots_.meta); !r) co_return r;
  // Set only after a successful write, so that a failed one is tried again by the next save.
  slots_.saved_meta = slots_.meta;
  co_return DBResult<void>{};
}

// The pointer leads into the heap object behind `store_`, so it stays good when the locked list
// itself is moved.
template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::free_map_editor(Ctx& ctx) -> klib::Future<DBResult<BTreeMapEditor*>> {
  if (auto* editor = std::get_if<BTreeMapEditor>(store_.get())) co_return editor;
  // Decided at compile time because `upgrade_free_map` accepts no other context; for the direct
  // context the call would not compile.
  if constexpr (std::is_same_v<Ctx, DBContextWriteLocked>) {
    if (auto r = co_await upgrade_free_map(ctx); !r) co_return std::unexpected(std::move(r.error()));
    co_return &std::get<BTreeMapEditor>(*store_);
  } else {
    co_return std::unexpected(
        DBError(DBErrorKind::LogicErr, "loose list free slots in a varint stack need a write transaction"));
  }
}

// Takes the slot out of the map before handing it out, so no later call can get it again. An empty
// result sends `push` and `reserve` to the end of the list.
template <class M>
template <class Ctx>
auto DBLooseListLocked<M>::take_free(Ctx& ctx, bool lowest) -> klib::Future<DBResult<std::optional<uint64_t>>> {
  auto editor = co_await free_map_editor(ctx);
  if (!editor) co_return std::unexpected(std::move(editor.error()));
  if (auto r = co_await save_map_if_over_budget(**editor, ctx); !r) co_return std::unexpected(std::move(r.error()));
  // Three layers: the outer optional only lets either branch fill it, the next holds an error, the
  // innermost is empty when no slot is free. So `***slot` is the index.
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

// Fills and saves the new map while `store_` still holds the stack, then swaps the two and removes
// the stack's box.
template <class M>
auto DBLooseListLocked<M>::upgrade_free_map(DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
  auto map_box = co_await new_box(ctx);
  if (!map_box) co_return std::unexpected(std::move(map_box.error()));
  uint32_t map_id = co_await box_id(*map_box);
  auto map = co_await open_free_map(ctx, std::move(*map_box), map_id);
  if (!map) co_return std::unexpected(std::move(map.error()));
  auto map_store = co_await lock_free_store(ctx, *map);
  if (!map_store) co_return std::unexpected(std::move(map_store.error()));
  // Both `std::get` calls hold by construction: the box was just made a free map, and
  // `free_map_editor` comes here only when the store is not a map.
  auto& editor = std::get<BTreeMapEditor>(**map_store);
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
  auto old_store = std::exchange(store_, std::move(*map_store));
  // Kept for the rest of the call: the stack's lock needs it, and its `box_id` names the box to
  // remove. Locals are destroyed in reverse order, so without the explicit reset below the handle
  // would go before the lock.
  auto old_handle = std::exchange(handle_, std::make_unique<FreeStoreHandle>(std::move(*map)));
  slots_.meta.free_store_box = map_id;
  auto saved = co_await save_free_store(*old_store, ctx);
  old_store.reset();  // the stack's lock goes before its handle
  if (!saved) co_return saved;
  // A varint stack owns no other box: removing its box removes all it has.
  co_return co_await remove_box_by_id(ctx, old_handle->box_id);
}

}  // namespace kdb

// Every operation for the write transaction and the direct context; reading and locking also for the read
// context.
#define KDB_INSTANTIATE_LOOSE_LIST_READ(M, Ctx)                                                           \
  template klib::Future<DBResult<std::pair<bool, uint8_t>>> LooseSlots<M>::is_used(Ctx&, uint64_t) const; \
  template klib::Future<DBResult<std::optional<LooseRow>>> LooseSlots<M>::get(Ctx&, uint64_t);            \
  template klib::Future<uint64_t> LooseSlots<M>::stored_end(Ctx&) const;                                  \
  template klib::Future<DBResult<DBLooseList<M>>> DBLooseList<M>::open(Ctx&, DBBox);                      \
  template klib::Future<DBResult<DBLooseListLocked<M>>> DBLooseList<M>::lock(Ctx&) const;
// Includes the reading set, so a context listed here must not be listed with the READ macro as
// well, or its members would be instantiated twice.
#define KDB_INSTANTIATE_LOOSE_LIST_WRITE(M, Ctx)                                                                      \
  KDB_INSTANTIATE_LOOSE_LIST_READ(M, Ctx)                                                                             \
  template klib::Future<DBResult<bool>> LooseSlots<M>::in_use_now(Ctx&, uint64_t, bool);                              \
  template klib::Future<DBResult<void>> LooseSlots<M>::write_slot(Ctx&, uint64_t, std::span<const uint8_t>, uint8_t)  \
      const;                                                                                                          \
  template klib::Future<DBResult<bool>> LooseSlots<M>::set(Ctx&, uint64_t, std::span<const uint8_t>, uint8_t);        \
  template klib::Future<DBResult<bool>> LooseSlots<M>::clear_slot(Ctx&, uint64_t);                                    \
  template klib::Future<DBResult<DBLooseList<M>>> DBLooseList<M>::create(Ctx&, DBBox, uint32_t, DBLooseList<M>::Ext); \
  template klib::Future<DBResult<uint64_t>> DBLooseListLocked<M>::push(Ctx&, std::span<const uint8_t>, uint8_t);      \
  template klib::Future<DBResult<uint64_t>> DBLooseListLocked<M>::reserve(Ctx&, bool);                                \
  template klib::Future<DBResult<bool>> DBLooseListLocked<M>::remove(Ctx&, uint64_t);                                 \
  template klib::Future<DBResult<uint64_t>> DBLooseListLocked<M>::trim(Ctx&);                                         \
  template klib::Future<DBResult<void>> DBLooseListLocked<M>::trim_tail(Ctx&);                                        \
  template klib::Future<DBResult<void>> DBLooseListLocked<M>::save(Ctx&);                                             \
  template klib::Future<DBResult<BTreeMapEditor*>> DBLooseListLocked<M>::free_map_editor(Ctx&);
// Instantiating a class leaves out its member templates, which is why each one called from other
// sources is listed by context above; a new one needs a line there, or its callers fail to link.
// Plain members such as `remove_box` come with the class, and `take_free` through its callers.
#define KDB_INSTANTIATE_LOOSE_LIST(M)                       \
  template class DBLooseList<M>;                            \
  template class DBLooseListLocked<M>;                      \
  KDB_INSTANTIATE_LOOSE_LIST_WRITE(M, DBContextWriteLocked) \
  KDB_INSTANTIATE_LOOSE_LIST_WRITE(M, DBStorageContext)     \
  KDB_INSTANTIATE_LOOSE_LIST_READ(M, DBContext)
