#pragma once

// The box bookkeeping a loose list does through its context: boxes for new free stores, the box a stored
// id names, and the removal of a replaced store's box. Only a write transaction removes boxes.

#include <cstdint>

#include "kdb/db_cache/db_cache_write.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb {

klib::Future<uint32_t> box_id(const DBBox& box);
klib::Future<DBResult<DBBox>> new_box(DBContextWriteLocked& ctx);
// The direct context works on the box records it creates itself; the write cache does not know them yet.
klib::Future<DBResult<DBBox>> new_box(DBStorageContext& ctx);
klib::Future<DBResult<DBBox>> box_by_id(DBContextWriteLocked& ctx, uint32_t id);
klib::Future<DBResult<DBBox>> box_by_id(DBContext& ctx, uint32_t id);
klib::Future<DBResult<DBBox>> box_by_id(DBStorageContext& ctx, uint32_t id);
klib::Future<DBResult<void>> remove_box_by_id(DBContextWriteLocked& ctx, uint32_t id);

}  // namespace kdb
