#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kdb/db.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "kdb/db_structure/db_box_meta.h"
#include "klib/task/future.h"

namespace kdb {

// The database's storage lock, held: what a context keeps while it reads or writes.
using StorageGuard = klib::AsyncLock<SingleStorageManager>::Guard;

// The read context: reads committed bytes (write cache first, then the file) without a transaction, while
// it holds the database's storage lock.
class DBContext {
 public:
  explicit DBContext(DB& db) : db_(db) {}

  DB& db() const { return db_; }
  // Present while the context holds the storage manager; every read needs it.
  std::optional<StorageGuard>& guard() { return guard_; }

  // Waits for the storage lock and keeps its guard, then lets the guard it held before go. The lock is not
  // re-entrant: callers empty the guard before they call this.
  klib::Future<void> lock_into();

  klib::Future<DBResult<void>> read_box_cached(DBBoxMeta& box, uint64_t pos, std::span<uint8_t> out);
  // The same with the box's record already locked by the caller: reads without waiting.
  DBResult<void> read_box_held(DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out);

 private:
  DB& db_;
  std::optional<StorageGuard> guard_;
};

// The direct storage context: reads, writes, resizes and creates boxes straight in the file. It serves the
// direct-access boxes and the database's creation and loading, and holds the storage manager for its whole
// life; the box-info list it takes for each step that needs it, after the box's record.
class DBStorageContext {
 public:
  static klib::Future<DBStorageContext> lock(DB& db);

  DB& db() const { return *db_; }
  SingleStorageManager& storage() { return **storage_; }

  klib::Future<DBResult<void>> read_box_direct(DBBoxMeta& box, uint64_t pos, std::span<uint8_t> out);
  // The same with the box's record already locked by the caller: reads without waiting.
  DBResult<void> read_box_held(DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out);
  klib::Future<DBResult<void>> write_box_direct(DBBoxMeta& box, uint64_t pos, std::span<const uint8_t> data);
  // Sets the box's length in its record and its info record; the piece grows when needed, never shrinks.
  klib::Future<DBResult<void>> resize_box_direct(DBBoxMeta& box, uint64_t len);
  klib::Future<DBResult<DBBoxMetaHandle>> create_box_direct(uint64_t len);
  // The record of box `id` from the box-info list ("id not found when get box" for a slot without a box).
  klib::Future<DBResult<DBBoxMetaHandle>> box_info(uint32_t id);

  // The boxes this context created or fetched; it keeps their records alive.
  const std::vector<DBBoxMetaHandle>& boxes() const { return boxes_; }

 private:
  DBStorageContext(DB& db, StorageGuard storage) : db_(&db), storage_(std::move(storage)) {}

  DB* db_;
  std::optional<StorageGuard> storage_;
  std::vector<DBBoxMetaHandle> boxes_;
};

}  // namespace kdb
