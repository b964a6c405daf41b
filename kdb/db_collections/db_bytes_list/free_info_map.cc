/*
 * Looks up a block with enough room and moves a block's entry from one room to another, both
 * through an editor that the caller passes in. The lookup seeks in the tree and reads the leaf
 * entry under the cursor. A move removes the old entry before it inserts the new one, so a failed
 * removal ends the call with nothing inserted.
 */
#include "kdb/db_collections/db_bytes_list/free_info_map.h"

#include "kdb/db_collections/db_loose_list/map_edits.h"

namespace kdb {

klib::Future<DBResult<std::optional<uint64_t>>> ListFreeInfoMap::find_room(BTreeMapEditor& ed, uint64_t need,
                                                                           BTreeCtx ctx) {
  if (auto r = co_await save_map_if_over_budget(ed, ctx); !r) co_return std::unexpected(std::move(r.error()));
  // With equal rooms present the search starts at (need, 0), the first of them.
  if (auto r = co_await ed.seek_ceil(ctx, TreeEntry::search_key({need, 0, 0})); !r) {
    co_return std::unexpected(std::move(r.error()));
  }
  if (ed.path().empty()) co_return std::optional<uint64_t>{};
  const EditorNode& leaf = ed.path().back();
  // A position past the leaf's last entry means no listed room reaches `need`.
  if (leaf.position >= leaf.entries.size()) co_return std::optional<uint64_t>{};
  auto block = leaf.entries[leaf.position].value.to_val();
  if (!block) co_return std::unexpected(std::move(block.error()));
  co_return std::optional<uint64_t>{*block};
}

klib::Future<DBResult<void>> ListFreeInfoMap::apply_edits(BTreeMapEditor& ed, BTreeCtx ctx, uint64_t b, uint64_t o,
                                                          uint64_t n) {
  if (o != 0) {
    auto removed = co_await remove_map_entry(ed, ctx, o, b);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    // Any count but 1 means the map disagrees with the caller about b's room.
    if (*removed != 1)
      co_return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "BytesList free info not match"));
  }
  if (n != 0) co_return co_await insert_map_entry(ed, ctx, n, b);
  co_return DBResult<void>{};
}

}  // namespace kdb
