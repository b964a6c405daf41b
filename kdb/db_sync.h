#pragma once

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "klib/task/future.h"

namespace kdb {

class DB;

// Writes the database's committed state (the write cache and the box-info list) into the file so that a
// crash at any point loads as the state before or after it. Returns whether it wrote anything: a sync that
// finds nothing to write, and a safe meta that already names no undo or head record, leaves the file alone
// (no write, no flush). The caller holds the storage lock (`sm`); a failure leaves the caller to mark the
// database dirty (`DB::sync_held` does both).
klib::Future<DBResult<bool>> sync_write_cache(DB& db, SingleStorageManager& sm);

// Rebuilds the chunk lists of every open box and of the box-info list from the table, after chunks moved.
// The caller holds the storage lock.
klib::Future<DBResult<void>> reload_box_parts(DB& db, SingleStorageManager& sm);

}  // namespace kdb
