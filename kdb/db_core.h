#pragma once

// The database's inner parts, for kdb's own layers (contexts, the write cache, the sync, maintenance,
// collections, the schema) and their tests; a user of kdb needs only kdb/db.h. Every `DB` is a `DBCore`,
// which makes the inner members of `DB` public; reach it through `DB::core()`:
//
//   auto guard = co_await db.core().storage_lock().lock();
//
// What each member does and which locks it wants held is written at its declaration in kdb/db.h; the order
// of the locks is kdb/db_lock_order.h.

#include "kdb/db.h"
#include "kdb/db_cache/db_cache_write.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"

namespace kdb {

class DBCore final : public DB {
 public:
  DBCore(DBConfig config, DBHeadInfo head, DBRootRecord root, SingleStorageManager storage, DBBoxMetaHandle box_info,
         SafeMetaDup safe_meta)
      : DB(std::move(config), head, std::move(root), std::move(storage), std::move(box_info), safe_meta) {}

  using DB::create_with;
  using DB::load_with;
  using DB::schema;

  // The locks.
  using DB::box_info_lock;
  using DB::cache;
  using DB::ctx_registry;
  using DB::safe_meta_lock;
  using DB::storage_lock;

  // Sync, access and background work.
  using DB::add_maintain_job;
  using DB::flush_inner;
  using DB::idle_state;
  using DB::set_dirty;
  using DB::sync_held;
  using DB::take_maintain_jobs;
  using DB::touch;

  // The box-info registry and the sync's updates of it.
  using DB::add_box_info;
  using DB::box_info;
  using DB::box_info_list;
  using DB::remove_boxes;
  using DB::resize_box_storage;
  using DB::store_box_info;
  using DB::update_box_info;
  using DB::write_box_info;
};

inline DBCore& DB::core() { return static_cast<DBCore&>(*this); }
inline const DBCore& DB::core() const { return static_cast<const DBCore&>(*this); }

}  // namespace kdb
