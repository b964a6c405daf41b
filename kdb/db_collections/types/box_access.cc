#include "kdb/db_collections/types/box_access.h"

#include "kdb/db_utils/fatal.h"

namespace kdb {

klib::Future<uint64_t> box_len(DBContext& ctx, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return box_len_held(ctx, *meta);
}

klib::Future<uint64_t> box_len(DBStorageContext& ctx, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return box_len_held(ctx, *meta);
}

klib::Future<uint64_t> box_len(DBContextWriteLocked& ctx, const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return box_len_held(ctx, *meta);
}

uint64_t box_len_held(DBContext&, const DBBoxMetaData& meta) { return meta.view_len(); }

uint64_t box_len_held(DBStorageContext&, const DBBoxMetaData& meta) { return meta.storage_len; }

uint64_t box_len_held(DBContextWriteLocked& ctx, const DBBoxMetaData& meta) {
  return meta.held_by(ctx.txn().id()) ? meta.ctx_len : meta.view_len();
}

DBResult<void> box_read_held(DBContext& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  return ctx.read_box_held(meta, pos, out);
}

DBResult<void> box_read_held(DBStorageContext& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  return ctx.read_box_held(meta, pos, out);
}

DBResult<void> box_read_held(DBContextWriteLocked& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out) {
  return DBContextWrite::read_box_held(ctx, meta, pos, out);
}

klib::Future<BoxResult<void>> box_set_len(DBContext&, const DBBox&, uint64_t) {
  klib::fatal("a read context cannot resize a box");
}

klib::Future<BoxResult<void>> box_set_len(DBStorageContext& ctx, const DBBox& box, uint64_t len) {
  auto r = co_await ctx.resize_box_direct(*box.inner(), len);
  if (!r) co_return std::unexpected(GeneralError(std::move(r.error())));
  co_return BoxResult<void>{};
}

klib::Future<BoxResult<void>> box_set_len(DBContextWriteLocked& ctx, const DBBox& box, uint64_t len) {
  return box.set_len(ctx, len);
}

DBError box_error(GeneralError error) {
  if (const DBError* db = error.db_error()) return *db;
  return DBError::err(std::move(error));
}

}  // namespace kdb
