#pragma once

// The box primitives of the collections, one overload set per context kind, so that each collection
// operation is written once as a template over the context:
//   - the read context (`DBContext`): committed bytes through the write cache; it never changes a box,
//     and reaching one of its write primitives is a programming error;
//   - the direct storage context (`DBStorageContext`): straight in the file;
//   - a write transaction: private pages, committed at its commit.
// Errors of the box layer pass through unchanged.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "kdb/db_context/db_context.h"
#include "kdb/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/db_utils/fatal.h"
#include "klib/serialize/const_size_serialize.h"
#include "klib/task/future.h"

namespace kdb {

// A context through which boxes can only be read.
template <class Ctx>
inline constexpr bool kReadOnlyContext = std::is_same_v<Ctx, DBContext>;

// The box length as the context sees it: the committed (view) length through a read context, the stored
// length through the direct context.
klib::Future<uint64_t> box_len(DBContext& ctx, const DBBox& box);
klib::Future<uint64_t> box_len(DBStorageContext& ctx, const DBBox& box);

klib::Future<DBResult<void>> box_read(DBContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out);
// The direct read must stay within the box's piece; a range beyond it (a count read from a damaged head)
// fails with `InvalidRange` instead of reaching the storage layer.
klib::Future<DBResult<void>> box_read(DBStorageContext& ctx, const DBBox& box, uint64_t pos, std::span<uint8_t> out);

klib::Future<DBResult<void>> box_write(DBContext& ctx, const DBBox& box, uint64_t pos, std::span<const uint8_t> data);
klib::Future<DBResult<void>> box_write(DBStorageContext& ctx, const DBBox& box, uint64_t pos,
                                       std::span<const uint8_t> data);

// Sets the box length to exactly `len`.
klib::Future<DBResult<void>> box_set_len(DBContext& ctx, const DBBox& box, uint64_t len);
klib::Future<DBResult<void>> box_set_len(DBStorageContext& ctx, const DBBox& box, uint64_t len);

// Extends the box to `len` when it is shorter.
template <class Ctx>
klib::Future<DBResult<void>> box_ensure_len(Ctx& ctx, const DBBox& box, uint64_t len) {
  uint64_t present = co_await box_len(ctx, box);
  if (present >= len) co_return DBResult<void>{};
  co_return co_await box_set_len(ctx, box, len);
}

// A const-size record at a box offset. A box that ends before the record does fails with the record
// type's unexpected end of data.
template <klib::ConstSizeSerialize T, class Ctx>
klib::Future<DBResult<T>> read_record(Ctx& ctx, const DBBox& box, uint64_t pos) {
  constexpr uint64_t kSize = klib::CSSerialize<T>::kSize;
  uint64_t len = co_await box_len(ctx, box);
  uint8_t buf[kSize];
  size_t avail = len > pos ? size_t(std::min(len - pos, kSize)) : 0;
  if (auto r = co_await box_read(ctx, box, pos, std::span(buf, avail)); !r) co_return std::unexpected(std::move(r.error()));
  size_t cursor = 0;
  auto rec = klib::cs_deserialize<T>(std::span<const uint8_t>(buf, avail), cursor);
  if (!rec) co_return std::unexpected(DBError::cs_serialize(std::move(rec.error())));
  co_return std::move(*rec);
}

// Encodes a valid record; its encoder cannot fail.
template <klib::ConstSizeSerialize T>
void encode_record(const T& rec, uint8_t* out) {
  auto r = klib::CSSerialize<T>::write(rec, out);
  KDB_CHECK(r.has_value(), "const-size record failed to encode");
}

}  // namespace kdb
