#pragma once

// What the collections add to the box primitives of `DBBox` (box_read, box_write, box_ensure_len, one
// overload per context kind) so that each collection operation is written once as a template over the
// context: the length a context sees, an exact length change, and length-checked record reads.
//   - the read context (`DBContext`) never changes a box;
//   - the direct storage context (`DBStorageContext`) works straight in the file;
//   - a write transaction (`DBContextWriteLocked`) works in its private pages until it commits.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/serialize/const_size_serialize.h"
#include "klib/task/future.h"

namespace kdb {

// A context through which boxes can only be read.
template <class Ctx>
inline constexpr bool kReadOnlyContext = std::is_same_v<Ctx, DBContext>;

// The box length as the context sees it: the committed (view) length through a read context, the stored
// length through the direct context, and through a transaction its own length when it holds the box.
klib::Future<uint64_t> box_len(DBContext& ctx, const DBBox& box);
klib::Future<uint64_t> box_len(DBStorageContext& ctx, const DBBox& box);
klib::Future<uint64_t> box_len(DBContextWriteLocked& ctx, const DBBox& box);

// Reads for a caller that holds the box's record (`meta`, locked from `box.inner()`) and the context's storage
// lock, so that a run of reads (a B-tree walk) waits for nothing: the length the context sees, and the
// bytes at `pos` as `box_read` gives them.
uint64_t box_len_held(DBContext& ctx, const DBBoxMetaData& meta);
uint64_t box_len_held(DBStorageContext& ctx, const DBBoxMetaData& meta);
uint64_t box_len_held(DBContextWriteLocked& ctx, const DBBoxMetaData& meta);
DBResult<void> box_read_held(DBContext& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out);
DBResult<void> box_read_held(DBStorageContext& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out);
DBResult<void> box_read_held(DBContextWriteLocked& ctx, DBBoxMetaData& meta, uint64_t pos, std::span<uint8_t> out);
// Starts loading the bytes that `box_read_held` of [pos, pos + len) at each of `positions` would copy
// (`prefetch_through_pages`); reads and changes nothing.
void box_prefetch_held(DBContext& ctx, const DBBoxMetaData& meta, std::span<const uint64_t> positions, uint64_t len);
void box_prefetch_held(DBStorageContext& ctx, const DBBoxMetaData& meta, std::span<const uint64_t> positions,
                       uint64_t len);
void box_prefetch_held(DBContextWriteLocked& ctx, const DBBoxMetaData& meta, std::span<const uint64_t> positions,
                       uint64_t len);

// Sets the box length to exactly `len`. A read context cannot: reaching it stops the process.
klib::Future<BoxResult<void>> box_set_len(DBContext& ctx, const DBBox& box, uint64_t len);
klib::Future<BoxResult<void>> box_set_len(DBStorageContext& ctx, const DBBox& box, uint64_t len);
klib::Future<BoxResult<void>> box_set_len(DBContextWriteLocked& ctx, const DBBox& box, uint64_t len);

// A box access's error as a database error: the carried `DBError` itself, so that "Cannot access on removed
// db box meta" or a write conflict reach the caller as they are.
DBError box_error(GeneralError error);

template <class T>
DBResult<T> from_box(BoxResult<T> r) {
  if (!r) return std::unexpected(box_error(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A const-size record at a box offset. Only the bytes the box holds are read: a box that ends inside the
// record fails with the record type's unexpected end of data, never reads past the box.
template <klib::ConstSizeSerialize T, class Ctx>
klib::Future<DBResult<T>> read_record(Ctx& ctx, const DBBox& box, uint64_t pos) {
  constexpr uint64_t kSize = klib::CSSerialize<T>::kSize;
  uint64_t len = co_await box_len(ctx, box);
  uint8_t buf[kSize];
  size_t avail = len > pos ? size_t(std::min(len - pos, kSize)) : 0;
  auto r = co_await box_read(ctx, box, pos, std::span(buf, avail));
  if (!r) co_return std::unexpected(box_error(std::move(r.error())));
  size_t cursor = 0;
  auto rec = klib::cs_deserialize<T>(std::span<const uint8_t>(buf, avail), cursor);
  if (!rec) co_return std::unexpected(DBError::cs_serialize(std::move(rec.error())));
  co_return std::move(*rec);
}

// Encodes a valid record; its encoder cannot fail.
template <klib::ConstSizeSerialize T>
void encode_record(const T& rec, uint8_t* out) {
  if (!klib::CSSerialize<T>::write(rec, out)) klib::fatal("a const-size record failed to encode");
}

}  // namespace kdb
