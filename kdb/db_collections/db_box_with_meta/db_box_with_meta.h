#pragma once

// A box that starts with a collection's fixed-size meta record M (S bytes) and keeps the collection's data
// after it: data position p is box offset S + p. S is never stored. Writes extend the box to the end of
// what they write and never shrink it; only `set_data_len` shrinks.

#include <cstdint>
#include <span>

#include "kdb/db_collections/types/box_access.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/serialize/const_size_serialize.h"
#include "klib/task/future.h"

namespace kdb {

template <klib::ConstSizeSerialize M>
class DBBoxWithMeta {
 public:
  static constexpr uint64_t kMetaSize = klib::CSSerialize<M>::kSize;

  explicit DBBoxWithMeta(DBBox b) : b(std::move(b)) {}

  // Sets the box length to exactly S + n.
  template <class Ctx>
  klib::Future<DBResult<void>> set_data_len(Ctx& ctx, uint64_t n) const {
    co_return from_box(co_await box_set_len(ctx, b, kMetaSize + n));
  }

  // Makes the data area at least n bytes long; never shrinks. A box already long enough is left alone
  // through any context, a read context included.
  template <class Ctx>
  klib::Future<DBResult<void>> set_data_len_in(Ctx& ctx, uint64_t n) const {
    uint64_t len = co_await box_len(ctx, b);
    if (len >= kMetaSize && len - kMetaSize >= n) co_return DBResult<void>{};
    co_return co_await set_data_len(ctx, n);
  }

  template <class Ctx>
  klib::Future<DBResult<void>> write_meta(Ctx& ctx, M meta) const {
    if (auto r = co_await set_data_len_in(ctx, 0); !r) co_return r;
    uint8_t buf[kMetaSize];
    encode_record(meta, buf);
    co_return from_box(co_await box_write(ctx, b, 0, buf));
  }

  template <class Ctx>
  klib::Future<DBResult<M>> read_meta(Ctx& ctx) const {
    return read_record<M>(ctx, b, 0);
  }

  // Bytes past the box end follow the context's rules.
  template <class Ctx>
  klib::Future<DBResult<void>> read_data(Ctx& ctx, uint64_t pos, std::span<uint8_t> out) const {
    co_return from_box(co_await box_read(ctx, b, kMetaSize + pos, out));
  }

  template <class Ctx>
  klib::Future<DBResult<void>> write_data(Ctx& ctx, uint64_t pos, std::span<const uint8_t> data) const {
    if (auto r = co_await set_data_len_in(ctx, pos + data.size()); !r) co_return r;
    co_return from_box(co_await box_write(ctx, b, kMetaSize + pos, data));
  }

  DBBox b;
};

}  // namespace kdb
