/*
 * Wraps the B-tree map editor for the lists, turning a plain u64 key and optional value into the
 * editor's three-word keys and passing its errors on. Edits stay in the editor until one of the
 * save functions writes them.
 */
#include "kdb/db_collections/db_loose_list/map_edits.h"

namespace kdb {

klib::Future<DBResult<std::optional<uint64_t>>> last_map_key(BTreeMapEditor& ed, BTreeCtx ctx) {
  auto last = co_await ed.last_value(ctx);
  if (!last) co_return std::unexpected(std::move(last.error()));
  if (!*last) co_return std::optional<uint64_t>{};
  // The number is the first key word; inserts set the other two to zero.
  co_return std::optional<uint64_t>{(**last)[0]};
}

klib::Future<DBResult<std::optional<uint64_t>>> first_map_key(BTreeMapEditor& ed, BTreeCtx ctx) {
  auto found = co_await ed.seek_first(ctx);
  if (!found) co_return std::unexpected(std::move(found.error()));
  // A successful seek can still end without an entry, so the path and its last node are checked
  // before front is used.
  if (!*found || ed.path().empty() || ed.path().back().entries.empty()) co_return std::optional<uint64_t>{};
  co_return std::optional<uint64_t>{ed.path().back().entries.front().key[0]};
}

klib::Future<DBResult<void>> insert_map_entry(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t key,
                                              std::optional<uint64_t> value) {
  // Whether the entry was new is of no interest to the lists: either way it is there afterwards.
  auto r = value ? co_await ed.insert_pair(ctx, {key, 0, 0}, *value) : co_await ed.insert(ctx, {key, 0, 0});
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return DBResult<void>{};
}

klib::Future<DBResult<uint64_t>> remove_map_entry(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t key,
                                                  std::optional<uint64_t> value) {
  // One bound serves as both ends, so the range covers just this entry. The value matters where
  // keys repeat: it picks one block among those with equal room.
  TreeEntry bound = TreeEntry::search_key({key, 0, 0}, value);
  co_return co_await ed.remove_range(ctx, bound, bound);
}

klib::Future<DBResult<void>> pop_last_map_entry(BTreeMapEditor& ed, BTreeCtx ctx) {
  auto r = co_await ed.pop_last(ctx);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> save_map_if_over_budget(BTreeMapEditor& ed, BTreeCtx ctx) {
  co_return co_await ed.save_if_over_budget(ctx);
}

klib::Future<DBResult<void>> save_map(BTreeMapEditor& ed, BTreeCtx ctx) { co_return co_await ed.flush(ctx); }

}  // namespace kdb
