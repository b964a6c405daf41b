#pragma once

// The box bookkeeping a loose list does through its context: boxes for new free stores, the box a stored
// id names, and the removal of a replaced store's box. Only a write transaction removes boxes.

#include <cstdint>

#include "kdb/db_cache/db_cache_write.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb {

inline klib::Future<uint32_t> box_id(const DBBox& box) {
  auto meta = co_await box.inner()->lock();
  co_return meta->id;
}

inline klib::Future<DBResult<DBBox>> new_box(DBContextWriteLocked& ctx) {
  auto box = co_await DBContextWrite::create_box(ctx, 0);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

// The direct context works on the box records it creates itself; the write cache does not know them yet.
inline klib::Future<DBResult<DBBox>> new_box(DBStorageContext& ctx) {
  auto box = co_await ctx.create_box_direct(0);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

inline klib::Future<DBResult<DBBox>> box_by_id(DBContextWriteLocked& ctx, uint32_t id) {
  auto box = co_await DBCacheWrite::box_entry(ctx.db(), ctx.storage(), id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

inline klib::Future<DBResult<DBBox>> box_by_id(DBContext& ctx, uint32_t id) {
  auto box = co_await DBCacheWrite::box_entry(ctx.db(), **ctx.guard(), id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return DBBox(std::move(*box));
}

// The direct context reaches the boxes it created itself (while a database is made); the box-info list it
// holds locked is not read here.
inline klib::Future<DBResult<DBBox>> box_by_id(DBStorageContext& ctx, uint32_t id) {
  for (const DBBoxMetaHandle& box : ctx.created()) {
    if ((co_await box->lock())->id == id) co_return DBBox(box);
  }
  co_return std::unexpected(DBError(DBErrorKind::ValueNotFound, "id not found when get box"));
}

inline klib::Future<DBResult<void>> remove_box_by_id(DBContextWriteLocked& ctx, uint32_t id) {
  return DBContextWrite::remove_box(ctx, id);
}

}  // namespace kdb
