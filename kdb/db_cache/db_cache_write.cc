/*
 * Opens, creates and reads boxes through one shared record per box, kept in a map by id. A lookup
 * takes the record from the map or builds it from the box-info list; a creation allocates and
 * clears a piece, takes a slot in that list and enters the new record in the map. Cache state
 * starts together with an entry in the pending set, and from then on reads look at the cached
 * pages before the piece. Callers hold the storage lock for all of this except the trimming.
 */
#include "kdb/db_cache/db_cache_write.h"

#include "kdb/db.h"
#include "kdb/db_core.h"

namespace kdb {

DBResult<void> DBCacheWrite::read(DBBoxMetaData& meta, std::span<uint8_t> out, uint64_t pos,
                                  const SingleStorageManager& sm, PageGeometry pages) {
  if (!meta.chunks) return std::unexpected(removed_box_meta_error());
  if (!(meta.cache_flags & kCacheCached)) {
    read_piece_clipped(sm, *meta.chunks, pos, out);
    return {};
  }
  read_through_pages(meta.cache_pages, sm, *meta.chunks, pages, pos, out);
  return {};
}

void DBCacheWrite::start_cache_state(DBBoxMetaData& meta, PendingSet& pending) {
  if (meta.cache_flags & kCacheCached) return;
  pending.ids.insert(meta.id);
  // The committed type and length start out as the stored ones. Copying them again for a box that
  // already has cache state would overwrite its committed values, hence the early return.
  meta.cache_data_type = meta.data_type;
  meta.cache_len = meta.storage_len;
  meta.cache_flags |= kCacheCached;
}

klib::Future<void> DBCacheWrite::trim_idle_pages(uint16_t page_size) {
  auto map = co_await boxes.lock();
  for (auto& [id, handle] : *map) {
    auto meta = co_await handle->lock();
    // The two stores are tested apart, so a box with transaction pages can still give up an empty
    // committed store's buffer.
    if (meta->cache_pages.len() == 0) meta->cache_pages = klib::RowList(page_size);
    if (meta->ctx_pages.len() == 0) meta->ctx_pages = klib::RowList(page_size);
  }
}

klib::Future<DBResult<DBBoxMetaHandle>> DBCacheWrite::box_entry(DB& db, const SingleStorageManager& sm, uint32_t id) {
  if (db.dirty()) co_return std::unexpected(DBError(DBErrorKind::DBDataDirty));
  // The map stays locked from the search to the insertion, so an id cannot end up with two
  // records.
  auto boxes = co_await db.core().cache().boxes.lock();
  if (auto it = boxes->find(id); it != boxes->end()) co_return it->second;
  auto list = co_await db.core().box_info_lock()->lock();
  auto header = db.core().box_info_list(*list, sm);
  if (!header) co_return std::unexpected(header.error());
  auto meta = db.core().box_info(*list, sm, *header, id);
  // A failed lookup leaves no entry, so the next one reads the list again.
  if (meta) boxes->emplace(id, *meta);
  co_return meta;
}

klib::Future<DBResult<DBBoxMetaHandle>> DBCacheWrite::create_box(DB& db, SingleStorageManager& sm, uint32_t ctx_id,
                                                                 uint64_t len) {
  if (db.dirty()) co_return std::unexpected(DBError(DBErrorKind::DBDataDirty));
  auto registered = co_await register_box(db, sm, len);
  if (!registered) {
    // The registration may have failed after the piece was allocated, and nothing here takes that
    // back.
    db.core().set_dirty();
    co_return registered;
  }
  DBBoxMetaHandle handle = *registered;
  {
    auto meta = co_await handle->lock();
    auto pending = co_await db.core().cache().pending.lock();
    start_cache_state(*meta, *pending);
    meta->cache_flags |= kCacheCreated;
  }
  {
    // Taken into the transaction without a conflict test: nobody else knows the box yet.
    auto meta = co_await handle->lock();
    meta->ctx_flags |= kCtxTouched | kCtxCreated;
    meta->owner = ctx_id;
  }
  co_return handle;
}

klib::Future<DBResult<DBBoxMetaHandle>> DBCacheWrite::register_box(DB& db, SingleStorageManager& sm, uint64_t len) {
  auto piece = sm.alloc_piece(len);
  if (!piece) co_return std::unexpected(piece.error());
  // The chunks are free in the file's last synced state too, so clearing them in place is safe.
  zero_piece(sm, *piece, 0, len);
  auto boxes = co_await db.core().cache().boxes.lock();
  auto list = co_await db.core().box_info_lock()->lock();
  auto header = db.core().box_info_list(*list, sm);
  if (!header) co_return std::unexpected(header.error());
  auto handle = db.core().add_box_info(*list, sm, *header, std::move(*piece), len, DBBoxDataType::None);
  if (!handle) co_return handle;
  uint32_t id = (*(*handle)->try_lock())->id;  // a new record: nobody else holds it
  boxes->emplace(id, *handle);
  co_return handle;
}

}  // namespace kdb
