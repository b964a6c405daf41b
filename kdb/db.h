#pragma once

// kdb: an embedded database in one locked, mapped file. This header is the user's entry: `DB::create`,
// `DB::load`, `DB::context` (write transactions, kdb/db_context/db_context_write.h), `flush`, `maintain`,
// `closing` and the root record. Users include kdb's public headers only (KDB_PUBLIC_HEADERS, kdb/CMakeLists.txt).
//
// The inner parts of the database (its locks, write cache, box-info registry, sync) are for kdb's own layers:
// they reach them through `DB::core()` (kdb/db_core.h).
//
// Layers, lowest first, each its own library (kdb_storage, kdb_core, kdb_collections, and kdb, the schema on
// top, which is what users link). A layer's files include headers of their own layer and of the layers below
// only; an upward include fails the layer's build (kdb/CMakeLists.txt, cmake/k_layers.cmake).
//   storage      the file and its head (db_storage/), the chunk space and its table steps, head and undo
//                records (db_storage/storage_manager/, db_storage/undo_record.*), errors and types
//                (db_storage/db_error.*, db_storage/db_types.*), db_utils/. Knows nothing of the database: its
//                callers hold the storage lock and hand it what it needs.
//   core         the database object and its load and repair (db.*, its inner parts db_core.h), the sync's
//                orchestration (db_sync.*), the write cache (db_cache/), contexts (db_context/), box records
//                (db_structure/), the box-info list (common_storage/), background work (db_maintain.*), the
//                lock order (db_lock_order.h).
//   collections  db_collections/: the lists, stacks, B-tree map and bytes list, written once for every
//                context kind.
//   schema       db_schema/: named items over the collections, and the collections opened at a schema item
//                (db_schema/bytes_list_loose.*, db_schema/db_btree_mapped_bytes/). It defines `DB::create` and
//                `DB::load`, which hand the core its share of both (db_schema_hooks.h).
//
// Locks are taken in the order of kdb/db_lock_order.h; debug builds check every acquisition against it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>

#include "kdb/common_storage/common_loose_list.h"
#include "kdb/db_maintain.h"
#include "kdb/db_open_files.h"
#include "kdb/db_root_record.h"
#include "kdb/db_schema_hooks.h"
#include "kdb/db_storage/db_config.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/file_head.h"
#include "kdb/db_structure/db_box_meta.h"
#include "klib/event/task_event.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kdb {

class DB;
class DBCacheWrite;
class DBContextWrite;
class DBCore;
class DBStorageContext;
class SingleStorageManager;

// The ids of the live write transactions and the id handed out last.
struct CtxRegistry {
  uint32_t last_id = 0;
  std::unordered_set<uint32_t, klib::FxHash32> live;
};

// An open database: one locked, mapped file with its storage manager, box-info list and write cache.
class DB : public std::enable_shared_from_this<DB> {
 public:
  using BoxGuard = DBBoxMeta::Guard;

  // The handles that `create` and `load` give out are counted apart from the references that background work
  // and transactions hold: once the last handle is gone the database is closing. Background work then starts
  // nothing new and lets go, and the database flushes and closes when the last reference ends.
  //
  // Creates a new database file: its head, chunk geometry, root piece, box-info list and the schema's two
  // boxes (0 for the names bytes list, 1 for the root node), then flushes it. A file that already holds a
  // database is refused once it is locked; nothing of it is overwritten.
  static klib::Future<DBResult<std::shared_ptr<DB>>> create(DBOptions options, std::filesystem::path path,
                                                            FileSystem& fs = posix_file_system());

  // Opens an existing database file: checks its head, repairs what an interrupted sync left (the head record,
  // then the undo records), loads the chunk table with its link checks and locates the box-info list. After a
  // repair the safe meta is rewritten before the database is handed out, so that nothing it named can be
  // reused while a later crash would still replay it.
  static klib::Future<DBResult<std::shared_ptr<DB>>> load(DBOptions options, std::filesystem::path path,
                                                          FileSystem& fs = posix_file_system());
  // Flushes what was committed before the file closes. Runs once the handles given out are gone and the
  // background work that still held the database let go.
  ~DB();

  const DBConfig& config() const { return config_; }
  const DBHeadInfo& head() const { return head_; }
  const DBRootRecord& root() const { return root_; }
  PageGeometry pages() const { return {config_.options.cache_p_size}; }
  uint16_t page_size() const { return config_.options.cache_p_size; }

  // Begins a write transaction with the next free id: ids count up, wrap, never take u32::MAX and skip the
  // ids of live transactions.
  klib::Future<DBContextWrite> context();
  // Emitted from a pool thread after every sync that a commit ran.
  klib::TaskEvent<>& sync_event() { return sync_event_; }

  // Writes everything committed to the file: every committed page reaches it through the crash-safe sequence.
  // Records an access first (`touch`).
  klib::Future<DBResult<void>> flush();
  // Compacts the file: moves chunks in use from its end into free chunks nearer the start (never up) and
  // cuts off the free tail, syncing after every pass. Returns how many bytes the storage shrank. Moves stop
  // once `budget` bytes (200 MiB) were copied; after two passes none starts past the time limit (1 s)
  // on the database's clock.
  // A dirty database refuses; a failure leaves it dirty.
  klib::Future<DBResult<uint64_t>> maintain(std::optional<uint64_t> budget = std::nullopt,
                                            std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

  // Every handle given out is gone (see `create`).
  bool closing() const { return open_file_.closing(); }

  // Set when a storage-level step failed half-way; box lookups, creations and removals then fail.
  bool dirty() const { return dirty_.load(std::memory_order_acquire); }

  // The inner parts below, for kdb's own layers (contexts, the write cache, the sync, maintenance,
  // collections, the schema) and its tests: kdb/db_core.h. Every database is a `DBCore`.
  DBCore& core();
  const DBCore& core() const;

 protected:
  // `create` and `load` with the schema's share given (the two above pass the schema layer's own, and are
  // defined there: kdb/db_schema/db_schema_hooks.cc).
  static klib::Future<DBResult<std::shared_ptr<DB>>> create_with(DBOptions options, std::filesystem::path path,
                                                                 FileSystem& fs, const DBSchemaHooks& schema);
  static klib::Future<DBResult<std::shared_ptr<DB>>> load_with(DBOptions options, std::filesystem::path path,
                                                               FileSystem& fs, const DBSchemaHooks& schema);

  DB(DBConfig config, DBHeadInfo head, DBRootRecord root, SingleStorageManager storage, DBBoxMetaHandle box_info,
     SafeMetaDup safe_meta);
  // Null until the schema layer opens one.
  const std::shared_ptr<DBSchemaState>& schema() const { return schema_; }
  // The outer lock of every storage-level operation.
  klib::AsyncLock<SingleStorageManager>& storage_lock() { return *storage_; }
  // The box-info list's own record; its lock serialises the list.
  const DBBoxMetaHandle& box_info_lock() const { return box_info_; }
  klib::AsyncLock<SafeMetaDup>& safe_meta_lock() { return safe_meta_; }
  DBCacheWrite& cache() { return *cache_; }

  klib::AsyncLock<CtxRegistry>& ctx_registry() { return ctx_registry_; }
  // Syncs the write cache through the storage manager the caller holds. A failure marks the database dirty;
  // a sync that wrote something emits `sync_event` from a pool thread, never from the caller.
  klib::Future<DBResult<void>> sync_held(SingleStorageManager& sm);
  // The same without counting as an access to the database (what idle cleaning uses): takes the storage lock
  // and syncs.
  klib::Future<DBResult<void>> flush_inner();

  // Records an access. With an idle delay, the first access after a quiet period starts the idle-clean task,
  // which flushes once the delay passed without access and without a live transaction.
  void touch();
  IdleState idle_state() { return *background_.idle->state.lock(); }
  // Queues a job for the maintenance task, which runs the queued jobs after the next sync.
  bool add_maintain_job(MaintainJob job);
  // Takes every queued job, leaving none.
  MaintainJobSet take_maintain_jobs();
  void set_dirty() { dirty_.store(true, std::memory_order_release); }

  // The box-info registry. The caller holds the list's record locked (`list`) and the storage manager.
  DBResult<CLooseListInfo> box_info_list(DBBoxMetaData& list, const SingleStorageManager& sm);
  DBResult<DBBoxMetaHandle> box_info(DBBoxMetaData& list, const SingleStorageManager& sm, const CLooseListInfo& header,
                                     uint32_t id);
  DBResult<DBBoxMetaHandle> add_box_info(DBBoxMetaData& list, const SingleStorageManager& sm, CLooseListInfo& header,
                                         ChunkList piece, uint64_t len, DBBoxDataType data_type);
  DBResult<void> write_box_info(DBBoxMetaData& list, const SingleStorageManager& sm, const DBBoxMetaData& box);
  // Writes a box's info record under the box-info list's lock; a failure makes the database dirty.
  klib::Future<DBResult<void>> update_box_info(const SingleStorageManager& sm, const DBBoxMetaData& box);

  // The sync's updates of a box's info record: a new data type, and a new length (the piece is re-laid out
  // first, unless `keep_box_capacity` is set and the piece already holds the new length). The caller holds the
  // storage manager and the box's record. Both refuse a dirty database; a failure makes it dirty.
  klib::Future<DBResult<void>> store_box_info(SingleStorageManager& sm, DBBoxMetaData& box, uint16_t data_type);
  klib::Future<DBResult<void>> resize_box_storage(SingleStorageManager& sm, DBBoxMetaData& box, uint64_t len);

  // Removes a box that the caller has taken out of the box map and holds locked. Every check runs before
  // anything changes; its chunks wait for the next sync like every other deferred free.
  klib::Future<DBResult<void>> remove_boxes(SingleStorageManager& sm, DBBoxMetaData& box);

 private:
  struct Users;
  // Wraps a database that is ready into the first of its handles.
  static std::shared_ptr<DB> hand_out(std::shared_ptr<DB> db);
  // Part of a load: finds the pieces of every box and of the database itself and has the storage mark the
  // chains that share chunks (a damaged link), so that those boxes fail to open. A shared root record or
  // box-info list fails the load.
  klib::Future<DBResult<void>> mark_shared_chains();

  OpenFileEntry open_file_;  // first, so that it goes after the file
  // Set before the database is handed out; read-only afterwards.
  DBConfig config_;
  DBHeadInfo head_;
  DBRootRecord root_;
  std::shared_ptr<DBSchemaState> schema_;
  // The locks, in the order they are taken (db_lock_order.h): storage_, then the cache's boxes, a box's record,
  // the cache's pending set, the box-info list's record (box_info_), safe_meta_; ctx_registry_ alone.
  // The storage manager: the file, the chunk table and its free sets. Every storage-level step holds it,
  // and so does every change of the box map and the pending set (cache_). It and cache_ are held through
  // pointers, so that this header needs only their declarations (kdb/db_core.h brings the definitions).
  std::unique_ptr<klib::AsyncLock<SingleStorageManager>> storage_;
  // The box-info list's record; its lock serialises the list. Taken after a box's record.
  DBBoxMetaHandle box_info_;
  // The copy of the file's safe meta; written by the sync's two safe writes and by a load's repair.
  klib::AsyncLock<SafeMetaDup> safe_meta_;
  std::unique_ptr<DBCacheWrite> cache_;
  // The ids of live write transactions; taken alone.
  klib::AsyncLock<CtxRegistry> ctx_registry_;
  klib::TaskEvent<> sync_event_;
  std::atomic<bool> dirty_{false};
  DBBackground background_;

  static klib::Future<void> idle_clean_task(std::weak_ptr<DB> weak, std::shared_ptr<IdleShared> idle,
                                            uint64_t delay_ms);
  // Started by `create` with a maintenance ratio; runs the queued jobs and compacts after every sync.
  static klib::Future<void> maintenance_task(std::weak_ptr<DB> weak, klib::CycleListener listener);
  void start_maintenance();
};

}  // namespace kdb
