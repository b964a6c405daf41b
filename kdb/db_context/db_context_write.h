#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kdb/db.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_structure/db_box_meta.h"
#include "klib/task/future.h"
#include "klib/utils/array_utils/hybrid_vec.h"

namespace kdb {

// A write transaction. It changes boxes in private page copies and lengths held in each box's record;
// nobody else sees them until it commits them into the write cache. The first change of a box makes the
// transaction its holder; other transactions that try to change it fail with a conflict until the holder
// commits or is dropped. Dropping a transaction that was not committed undoes it on the async runtime.
//
//   DBContextWrite txn = co_await db->context();
//   {
//     auto locked = co_await txn.lock();
//     co_await DBBox(box).ensure_len(locked, 100);
//     co_await DBBox(box).write(locked, 0, bytes);
//   }
//   co_await DBContextWrite::commit(std::move(txn));
class DBContextWrite;

// A write transaction with its storage guard: every box operation needs it. The guard may be let go and
// taken back with `lock_into` while other work waits.
class DBContextWriteLocked {
 public:
  DB& db() const;
  DBContextWrite& txn() const { return *txn_; }
  std::optional<StorageGuard>& guard() { return guard_; }
  // The storage manager; a view whose guard was let go must not reach here.
  SingleStorageManager& storage();

  // Waits for the storage lock, keeps its guard, then lets the guard it held before go. The lock is not
  // re-entrant: empty the guard before calling this.
  klib::Future<void> lock_into();

 private:
  friend class DBContextWrite;
  DBContextWriteLocked(DBContextWrite& txn, StorageGuard guard) : txn_(&txn), guard_(std::move(guard)) {}
  DBContextWrite* txn_;
  std::optional<StorageGuard> guard_;
};

class DBContextWrite {
 public:
  using Touched = klib::HybridVec<uint32_t, 16>;
  using Locked = DBContextWriteLocked;

  DBContextWrite(std::shared_ptr<DB> db, uint32_t id) : db_(std::move(db)), id_(id) {}
  DBContextWrite(DBContextWrite&& other) noexcept;
  DBContextWrite& operator=(DBContextWrite&&) = delete;
  // A transaction dropped before it was released is aborted by a task on the async runtime.
  ~DBContextWrite();

  DB& db() const { return *db_; }
  uint32_t id() const { return id_; }
  bool released() const { return released_; }
  // The boxes this transaction holds, in first-touch order (removals at commit reorder them).
  const Touched& touched() const { return touched_; }

  klib::Future<Locked> lock();

  // The box's bytes from `pos` as this transaction sees them: its own pages, then what is committed.
  static klib::Future<DBResult<void>> read_box(Locked& l, DBBoxMeta& box, uint64_t pos, std::span<uint8_t> out);
  // The same with the box's record already locked by the caller: reads without waiting.
  static DBResult<void> read_box_held(Locked& l, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out);
  // Writes into private page copies; never changes the length (extend the box first).
  static klib::Future<DBResult<void>> write_box(Locked& l, DBBoxMeta& box, uint64_t pos, std::span<const uint8_t> data);
  // Bytes between the old and a larger new length read as zeros.
  static klib::Future<DBResult<void>> set_box_len(Locked& l, DBBoxMeta& box, uint64_t len);
  static klib::Future<DBResult<void>> set_box_data_type(Locked& l, DBBoxMeta& box, DBBoxDataType ty);
  // Takes the box into the transaction unchanged: no other transaction can change it until this one ends.
  static klib::Future<DBResult<void>> lock_box(Locked& l, DBBoxMeta& box);
  // Takes the box into the transaction and marks it for removal at commit.
  static klib::Future<DBResult<void>> remove_box(Locked& l, uint32_t box_id);
  // Creates a box of `len` zero bytes held by this transaction; an abort removes it again.
  static klib::Future<DBResult<DBBoxMetaHandle>> create_box(Locked& l, uint64_t len);

  // Commits, lets every held box go and ends the transaction. A failed commit aborts it.
  static klib::Future<DBResult<void>> commit(DBContextWrite txn);
  // Commits and syncs the write cache to the file at once; the transaction keeps its holds and goes on.
  static klib::Future<DBResult<void>> commit_and_sync(Locked& l);
  // The commit proper: moves the private state of every held box into the write cache, applies removals and
  // syncs when the cache has passed its threshold. Any failure leaves the database dirty.
  static klib::Future<DBResult<void>> commit_inner(Locked& l, bool release_holds);

  // Ends the registration of the transaction's id.
  klib::Future<void> release();

 private:
  friend class DBContextWriteLocked;
  // Undoes a transaction that was dropped: its private state goes, the boxes it created are removed, its
  // holds end and its id is released. A failure leaves the database dirty and the id registered.
  static klib::Future<DBResult<void>> abort(std::shared_ptr<DB> db, Touched touched, uint32_t id);
  // Makes the transaction the box's holder, or fails when another one holds it.
  DBResult<void> take(DBBoxMetaData& meta);

  std::shared_ptr<DB> db_;
  Touched touched_;
  uint32_t id_;
  bool released_ = false;
};

}  // namespace kdb
