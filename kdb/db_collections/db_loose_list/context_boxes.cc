/*
 * Gives the loose list one set of names for box work and lets the type of the context pick the way
 * it is done. Each overload calls that context's own source of boxes and wraps the result as a
 * DBBox, passing errors on unchanged.
 */
#include "kdb/db_collections/db_loose_list/context_boxes.h"

#include "kdb/db_cache/db_cache_write.h"

namespace kdb {

klib::Future<uint32_t> box_id(const DBBox& box) {
  // The id is read under the box's own lock, so this may wait for another holder.
  auto meta = co_await box.inner()->lock();
  co_return meta->id;
}

klib::Future<DBResult<DBBox>> new_box(DBContextWriteLocked& ctx) {
  auto box = co_await DBContextWrite::create_box(ctx, 0);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

klib::Future<DBResult<DBBox>> new_box(DBStorageContext& ctx) {
  auto box = co_await ctx.create_box_direct(0);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

klib::Future<DBResult<DBBox>> box_by_id(DBContextWriteLocked& ctx, uint32_t id) {
  auto box = co_await DBCacheWrite::box_entry(ctx.db(), ctx.storage(), id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

klib::Future<DBResult<DBBox>> box_by_id(DBContext& ctx, uint32_t id) {
  // The storage is reached through the context's guard, so the context must be locked before this
  // call.
  auto box = co_await DBCacheWrite::box_entry(ctx.db(), **ctx.guard(), id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

klib::Future<DBResult<DBBox>> box_by_id(DBStorageContext& ctx, uint32_t id) {
  auto box = co_await ctx.box_info(id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

klib::Future<DBResult<void>> remove_box_by_id(DBContextWriteLocked& ctx, uint32_t id) {
  return DBContextWrite::remove_box(ctx, id);
}

}  // namespace kdb
