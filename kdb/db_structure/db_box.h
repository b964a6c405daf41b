#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box_meta.h"
#include "klib/task/future.h"

namespace kdb {

class DBContext;
class DBStorageContext;
class DBContextWriteLocked;

// What box accesses return: the general error value, which carries the `DBError` as its cause.
template <class T>
using BoxResult = std::expected<T, GeneralError>;

// The handle through which a collection reaches its box. Copies share one record, whose address is the box's
// identity; a handle keeps the record alive after the box is removed, and every access then fails.
class DBBox {
 public:
  explicit DBBox(DBBoxMetaHandle inner) : inner_(std::move(inner)) {}

  const DBBoxMetaHandle& inner() const { return inner_; }

  // Committed bytes through the write cache; the read context holds the storage lock.
  klib::Future<BoxResult<void>> read(DBContext& ctx, uint64_t pos, std::span<uint8_t> out) const;
  // Through a write transaction: its own pages first, then what is committed.
  klib::Future<BoxResult<void>> read(DBContextWriteLocked& ctx, uint64_t pos, std::span<uint8_t> out) const;
  klib::Future<BoxResult<void>> write(DBContextWriteLocked& ctx, uint64_t pos, std::span<const uint8_t> data) const;
  klib::Future<BoxResult<void>> set_len(DBContextWriteLocked& ctx, uint64_t len) const;
  // Sets the length to `len` when the box, as the transaction sees it, is shorter.
  klib::Future<BoxResult<void>> ensure_len(DBContextWriteLocked& ctx, uint64_t len) const;

  // Straight from and into the box's piece, through the direct storage context.
  klib::Future<BoxResult<void>> read_direct(DBStorageContext& ctx, uint64_t pos, std::span<uint8_t> out) const;
  klib::Future<BoxResult<void>> write_direct(DBStorageContext& ctx, uint64_t pos, std::span<const uint8_t> data) const;
  // Extends the box to `len` when it is shorter.
  klib::Future<BoxResult<void>> ensure_len_direct(DBStorageContext& ctx, uint64_t len) const;

  // Raw page accessors of a locked record without a context (the box-info list uses them): reads see the
  // record's `ctx_pages` first, then the piece up to its capacity; writes go into `ctx_pages` only.
  static BoxResult<void> read_storage(DBBoxMetaData& meta, const SingleStorageManager& sm, PageGeometry pages,
                                      uint64_t pos, std::span<uint8_t> out);
  static BoxResult<void> write_storage(DBBoxMetaData& meta, const SingleStorageManager& sm, PageGeometry pages,
                                       uint64_t pos, std::span<const uint8_t> data);

 private:
  DBBoxMetaHandle inner_;
};

// One name per box primitive, so that collection code is written once over the three context kinds. A read
// context cannot write: reaching `box_write` or `box_ensure_len` with one stops the process.
klib::Future<BoxResult<void>> box_read(DBContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out);
klib::Future<BoxResult<void>> box_read(DBStorageContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out);
klib::Future<BoxResult<void>> box_read(DBContextWriteLocked& ctx, const DBBox& box, uint64_t pos,
                                       std::span<uint8_t> out);
klib::Future<BoxResult<void>> box_write(DBContext& ctx, const DBBox& box, uint64_t pos, std::span<const uint8_t> data);
klib::Future<BoxResult<void>> box_write(DBStorageContext& ctx, const DBBox& box, uint64_t pos,
                                        std::span<const uint8_t> data);
klib::Future<BoxResult<void>> box_write(DBContextWriteLocked& ctx, const DBBox& box, uint64_t pos,
                                        std::span<const uint8_t> data);
klib::Future<BoxResult<void>> box_ensure_len(DBContext& ctx, const DBBox& box, uint64_t len);
klib::Future<BoxResult<void>> box_ensure_len(DBStorageContext& ctx, const DBBox& box, uint64_t len);
klib::Future<BoxResult<void>> box_ensure_len(DBContextWriteLocked& ctx, const DBBox& box, uint64_t len);

}  // namespace kdb
