// The box-info registry: the list of every box's piece, length and data type, and the writers that keep it.
#include "kdb/db.h"
#include "kdb/db_core.h"

namespace kdb {

// Prepares the list's record for use and reads the header that the other registry calls work with.
// While the touched mark is clear, `ctx_len` is set to the piece's whole capacity; once the mark
// is set, later calls leave the length as it stands.
DBResult<CLooseListInfo> DB::box_info_list(DBBoxMetaData& list, const SingleStorageManager& sm) {
  if (!list.chunks) return std::unexpected(removed_box_meta_error());
  if (!(list.ctx_flags & kCtxTouched)) {
    list.ctx_len = list.chunks->capacity();
    list.ctx_flags |= kCtxTouched;
  }
  return CLooseList(list, sm, pages()).read_header();
}

DBResult<DBBoxMetaHandle> DB::box_info(DBBoxMetaData& list, const SingleStorageManager& sm,
                                       const CLooseListInfo& header, uint32_t id) {
  auto piece = CLooseList(list, sm, pages()).read_box_info_piece(header, id);
  if (!piece) return std::unexpected(piece.error());
  // The read has two ways to come back without a box: an error, when the list could not be read,
  // and an empty value, when the slot holds no box. This lookup reports the second as
  // `ValueNotFound` and leaves the dirty mark alone.
  if (!*piece) return std::unexpected(DBError(DBErrorKind::ValueNotFound, "id not found when get box"));
  auto chunks = sm.piece_chunks((*piece)->first_chunk);
  if (!chunks) return std::unexpected(chunks.error());
  // The length comes from the file: a box cannot be longer than its piece.
  if ((*piece)->len > chunks->capacity()) {
    // For example, a piece of four 64-byte chunks holds 256 bytes: a stored length of 256 passes,
    // 257 is refused.
    return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "box is longer than its storage"));
  }
  return new_box_meta(std::move(*chunks), id, (*piece)->len, uint16_t((*piece)->data_type), page_size());
}

DBResult<DBBoxMetaHandle> DB::add_box_info(DBBoxMetaData& list, const SingleStorageManager& sm, CLooseListInfo& header,
                                           ChunkList piece, uint64_t len, DBBoxDataType data_type) {
  // The slot takes its first chunk index from `piece`, so the list is moved into the new record
  // only afterwards.
  auto id = CLooseList(list, sm, pages()).take_slot(header, BoxInfoPiece{piece.first_index(), len, data_type});
  if (!id) return std::unexpected(id.error());
  return new_box_meta(std::move(piece), *id, len, uint16_t(data_type), page_size());
}

DBResult<void> DB::write_box_info(DBBoxMetaData& list, const SingleStorageManager& sm, const DBBoxMetaData& box) {
  // A record without an id has no slot to write, so this succeeds without touching the list.
  if (box.id == kNoBoxId) return {};
  if (!box.chunks) return std::unexpected(removed_box_meta_error());
  // The record keeps the type as a plain number. One that does not decode stops here, before the
  // slot is written.
  auto data_type = decode_data_type(box.data_type);
  if (!data_type) return std::unexpected(DBError::cs_serialize(data_type.error()));
  return CLooseList(list, sm, pages())
      .write_item(box.id, BoxInfoPiece{box.chunks->first_index(), box.storage_len, *data_type});
}

klib::Future<DBResult<void>> DB::update_box_info(const SingleStorageManager& sm, const DBBoxMetaData& box) {
  auto list = co_await box_info_->lock();
  auto header = box_info_list(*list, sm);
  DBResult<void> r = header ? write_box_info(*list, sm, box) : std::unexpected(header.error());
  // The callers below change the record in memory first, so after a failure here it may no longer
  // agree with its slot. Failing to read the header counts too.
  if (!r) set_dirty();
  co_return r;
}

klib::Future<DBResult<void>> DB::store_box_info(SingleStorageManager& sm, DBBoxMetaData& box, uint16_t data_type) {
  if (dirty()) co_return std::unexpected(DBError(DBErrorKind::DBDataDirty));
  box.data_type = data_type;
  co_return co_await update_box_info(sm, box);
}

klib::Future<DBResult<void>> DB::resize_box_storage(SingleStorageManager& sm, DBBoxMetaData& box, uint64_t len) {
  if (dirty()) co_return std::unexpected(DBError(DBErrorKind::DBDataDirty));
  if (!box.chunks) co_return std::unexpected(removed_box_meta_error());
  // With `keep_box_capacity`, a box of 256 bytes capacity that shrinks from 200 to 100 bytes keeps
  // its chunks, while growing to 300 lays the piece out again.
  if (!(config_.options.keep_box_capacity && box.chunks->capacity() >= len)) {
    if (auto r = sm.resize_piece(*box.chunks, len); !r) {
      set_dirty();
      co_return r;
    }
  }
  // Must come before the update, which takes the length to store from the record.
  box.storage_len = len;
  co_return co_await update_box_info(sm, box);
}

klib::Future<DBResult<void>> DB::remove_boxes(SingleStorageManager& sm, DBBoxMetaData& box) {
  // Tested before `chunks`, which a finished removal has also cleared, so a second removal is
  // reported as a duplicate.
  if (box.cache_flags & kCacheRemoved)
    co_return std::unexpected(DBError(DBErrorKind::LogicErr, "Duplicated rm on box"));
  if (!box.chunks) co_return std::unexpected(removed_box_meta_error());
  if (dirty()) co_return std::unexpected(DBError(DBErrorKind::DBDataDirty));
  // The caller has already taken the box out of the map. From here on each failure marks the
  // database dirty, even one found by a check that changed nothing.
  auto fail = [&](DBError e) {
    set_dirty();
    return std::unexpected(std::move(e));
  };
  {
    // The list's lock ends with this block, because the pending set comes before the list in the
    // lock order and must not be taken while the list is held.
    auto list = co_await box_info_->lock();
    auto header = box_info_list(*list, sm);
    if (!header) co_return fail(header.error());
    auto piece = CLooseList(*list, sm, pages()).read_box_info_piece(*header, box.id);
    if (!piece) co_return fail(piece.error());
    if (!*piece) co_return fail(DBError::owned(DBErrorKind::ResOccupied, "Cannot remove unexist box"));
    if (box.ctx_flags & kCtxTouched)
      co_return fail(DBError::owned(DBErrorKind::ResOccupied, "Cannot remove locked box"));
    // The chain is walked before anything changes, so a damaged table stops the removal cleanly.
    if (auto chain = sm.piece_chunks((*piece)->first_chunk); !chain) co_return fail(chain.error());

    box.cache_flags |= kCacheRemoved;
    if (auto r = CLooseList(*list, sm, pages()).give_back_slot(*header, box.id); !r) co_return fail(r.error());
    if (auto r = sm.release_piece((*piece)->first_chunk); !r) co_return fail(r.error());
  }
  {
    auto pending = co_await cache_->pending.lock();
    // A box with cache state has its pages counted in `cached_bytes`: three cached pages of 128
    // bytes take 384 off.
    if (box.cache_flags & kCacheCached) {
      pending->ids.erase(box.id);
      pending->cached_bytes -= page_size() * box.cache_pages.len();
    }
    pending->removed_bytes += box.chunks->capacity();
  }
  box.ctx_pages = klib::RowList(page_size());
  // Comes after the capacity was counted above. Whoever still holds the handle finds `chunks`
  // empty and gets the removed-box error.
  box.chunks.reset();
  co_return DBResult<void>{};
}

}  // namespace kdb
