/*
 * Gives access to a box's bytes under the database's storage lock. DBContext reads through the
 * write cache, while DBStorageContext works on the file itself and keeps the box-info list in
 * step. Locks are taken in the order storage, box record, box-info list. The `_held` variants
 * expect the record to be locked already, and a record without `chunks` is refused as removed.
 */
#include "kdb/db_context/db_context.h"

#include "kdb/db_core.h"
#include "kdb/db_utils/fatal.h"

namespace kdb {

klib::Future<void> DBContext::lock_into() {
  auto guard = co_await db_.core().storage_lock().lock();
  std::optional<StorageGuard> old = std::move(guard_);
  guard_.emplace(std::move(guard));
}

klib::Future<DBResult<void>> DBContext::read_box_cached(DBBoxMeta& box, uint64_t pos, std::span<uint8_t> out) {
  // Checked before waiting for the record; read_box_held checks again because callers can reach it
  // directly.
  KDB_CHECK(guard_.has_value(), "read context used without its storage guard");
  auto meta = co_await box.lock();
  co_return read_box_held(*meta, pos, out);
}

DBResult<void> DBContext::read_box_held(DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  KDB_CHECK(guard_.has_value(), "read context used without its storage guard");
  return DBCacheWrite::read(meta, out, pos, **guard_, db_.pages());
}

klib::Future<DBStorageContext> DBStorageContext::lock(DB& db) {
  // The context is built only once the guard is in hand, which is what lets storage() dereference
  // it unchecked.
  co_return DBStorageContext(db, co_await db.core().storage_lock().lock());
}

klib::Future<DBResult<void>> DBStorageContext::read_box_direct(DBBoxMeta& box, uint64_t pos, std::span<uint8_t> out) {
  auto meta = co_await box.lock();
  co_return read_box_held(*meta, pos, out);
}

DBResult<void> DBStorageContext::read_box_held(DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  if (!meta.chunks) return std::unexpected(removed_box_meta_error());
  storage().read_at(*meta.chunks, pos, out);
  return {};
}

klib::Future<DBResult<void>> DBStorageContext::write_box_direct(DBBoxMeta& box, uint64_t pos,
                                                                std::span<const uint8_t> data) {
  auto meta = co_await box.lock();
  if (!meta->chunks) co_return std::unexpected(removed_box_meta_error());
  // The box's length is not touched here, so a write past it needs resize_box_direct first.
  storage().write_at(*meta->chunks, pos, data);
  co_return DBResult<void>{};
}

klib::Future<DBResult<void>> DBStorageContext::resize_box_direct(DBBoxMeta& box, uint64_t len) {
  auto meta = co_await box.lock();
  if (!meta->chunks) co_return std::unexpected(removed_box_meta_error());
  if (len > meta->chunks->capacity()) {
    if (auto r = storage().resize_piece(*meta->chunks, len); !r) co_return r;
  }
  // Bytes past the old length may be left from a longer past, so growing from 10 to 50 clears 40
  // bytes at offset 10. This has to follow the piece's growth, so that the range exists, and
  // precede the assignment below, which overwrites the old length.
  if (len > meta->storage_len) zero_piece(storage(), *meta->chunks, meta->storage_len, len - meta->storage_len);
  meta->storage_len = len;
  auto list = co_await db_->core().box_info_lock()->lock();
  auto header = db_->core().box_info_list(*list, storage());
  if (!header) co_return std::unexpected(header.error());
  co_return db_->core().write_box_info(*list, storage(), *meta);
}

klib::Future<DBResult<DBBoxMetaHandle>> DBStorageContext::create_box_direct(uint64_t len) {
  auto piece = storage().alloc_piece(len);
  if (!piece) co_return std::unexpected(piece.error());
  // Cleared before the box is listed, so that whatever the piece held earlier cannot be read as
  // the new box's content.
  zero_piece(storage(), *piece, 0, len);
  auto list = co_await db_->core().box_info_lock()->lock();
  auto header = db_->core().box_info_list(*list, storage());
  if (!header) co_return std::unexpected(header.error());
  auto handle = db_->core().add_box_info(*list, storage(), *header, std::move(*piece), len, DBBoxDataType::None);
  if (handle) boxes_.push_back(*handle);
  co_return handle;
}

klib::Future<DBResult<DBBoxMetaHandle>> DBStorageContext::box_info(uint32_t id) {
  auto list = co_await db_->core().box_info_lock()->lock();
  auto header = db_->core().box_info_list(*list, storage());
  if (!header) co_return std::unexpected(header.error());
  auto handle = db_->core().box_info(*list, storage(), *header, id);
  // Only a successful lookup is kept; a failed one leaves `boxes_` as it was.
  if (handle) boxes_.push_back(*handle);
  co_return handle;
}

}  // namespace kdb
