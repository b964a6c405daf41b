#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box_meta.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kdb {

class DB;

// The boxes that hold cache state, and the byte counters from which a commit decides to sync.
struct PendingSet {
  std::unordered_set<uint32_t, klib::FxHash32> ids;
  uint64_t cached_bytes = 0;   // page size times the cached pages of the boxes in `ids`
  uint64_t removed_bytes = 0;  // capacity of the boxes removed since the last sync
};

// What transactions have committed and the sync has not yet written, and the one record of every box opened
// since the database was loaded.
class DBCacheWrite {
 public:
  // Every record opened since the load, by box id. Changed under the storage lock; read without it by
  // `trim_idle_pages`.
  klib::AsyncLock<std::unordered_map<uint32_t, DBBoxMetaHandle, klib::FxHash64>> boxes{kRankCacheBoxes};
  // Taken after a box's record (commit, sync, removal): the boxes with cache state and the byte counters.
  klib::AsyncLock<PendingSet> pending{kRankCachePending};

  // Fills `out` with committed bytes from `pos`: cached pages first, the piece for the rest, never past the
  // piece's capacity. The caller holds the record's lock and the storage manager.
  static DBResult<void> read(DBBoxMetaData& meta, std::span<uint8_t> out, uint64_t pos, const SingleStorageManager& sm,
                             PageGeometry pages);

  // The record of box `id`, read from the box-info list the first time. The caller holds the storage lock.
  static klib::Future<DBResult<DBBoxMetaHandle>> box_entry(DB& db, const SingleStorageManager& sm, uint32_t id);

  // Creates a box of `len` bytes, held by transaction `ctx_id` with the created mark; the transaction adds
  // the new id to its held boxes. The caller holds the storage lock. A failure leaves the database dirty.
  static klib::Future<DBResult<DBBoxMetaHandle>> create_box(DB& db, SingleStorageManager& sm, uint32_t ctx_id,
                                                            uint64_t len);

  // Frees the page buffers of the records whose page stores (committed or transaction pages) are empty;
  // the idle clean runs it after a flush.
  klib::Future<void> trim_idle_pages(uint16_t page_size);

  // Starts the cache state of a box (record and `pending` both locked): no-op when it already has one.
  static void start_cache_state(DBBoxMetaData& meta, PendingSet& pending);

 private:
  // Allocates the piece and takes a slot of the box-info list for it.
  static klib::Future<DBResult<DBBoxMetaHandle>> register_box(DB& db, SingleStorageManager& sm, uint64_t len);
};

}  // namespace kdb
