#pragma once

// A last-in first-out stack of u64 values in one box with meta:
//
//   [0, 8)        data length DL, u64
//   [8, 16)       count C, u64
//   [16, 16 + DL) the values, oldest first, each a LEB128 number with its bytes reversed
//
// The newest value ends at the end of the data and is read backwards: the last byte holds the lowest seven
// bits and the byte with bit 7 clear is the value's first.
//
// The box is the truth, as for the loose list: a locked stack reads the meta through its context and pops
// from a private copy of it, which reaches the box with `save` (a task runs it before it lets the lock go)
// and other transactions with the commit. An aborted transaction so takes its pops with it, and the values
// it popped are there for the next user; the shared state is only the lock that serialises the users.

#include <cstdint>
#include <optional>

#include "kdb/db_collections/db_box_with_meta/db_box_with_meta.h"
#include "kdb/db_collections/types/box_access.h"
#include "kdb/db_collections/types/collection_kind.h"
#include "kdb/db_collections/types/singleton_registry.h"
#include "kdb/db_context/storage_lock_slot.h"
#include "kdb/db_lock_order.h"
#include "kdb/db_storage/db_error.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"
#include "klib/utils/array_utils/backward_varint.h"

namespace kdb {

struct VarintStackMInfo {
  uint64_t data_len = 0;
  uint64_t count = 0;
  static constexpr std::string_view kCsTypeName = "kdb::db_collections::db_varint_stack::MInfo<()>";
  static constexpr auto kCsFields = std::tuple{&VarintStackMInfo::data_len, &VarintStackMInfo::count};
  bool operator==(const VarintStackMInfo&) const = default;
};

struct DBVarintStackInner {
  static constexpr uint16_t kTypeKey = kVarintStackTypeKey;

  explicit DBVarintStackInner(DBBoxWithMeta<VarintStackMInfo> b) : b(std::move(b)) {}
  const DBBox& registry_box() const { return b.b; }

  DBBoxWithMeta<VarintStackMInfo> b;
  klib::AsyncLock<> lock{kRankCollection};
};

class DBVarintStack {
 public:
  using Inner = DBVarintStackInner;

  // The stack under its lock: its meta as the locking context read it, changed by the pops, and the mark of
  // pops not yet saved.
  class Locked {
   public:
    Locked(DBBoxWithMeta<VarintStackMInfo> b, klib::AsyncLock<>::Guard guard, VarintStackMInfo info)
        : b(std::move(b)), guard(std::move(guard)), info(info) {}

    // Takes the newest value; nothing when the stack is empty. A failed pop changes nothing.
    klib::Future<DBResult<std::optional<uint64_t>>> pop(DBContextWriteLocked& ctx) {
      uint64_t dl = info.data_len;
      if (dl == 0) co_return std::nullopt;
      uint8_t buf[10] = {};
      std::span<uint8_t> tail(buf, std::min<uint64_t>(dl, sizeof buf));
      if (auto r = co_await b.read_data(ctx, dl - tail.size(), tail); !r) co_return std::unexpected(r.error());
      klib::BackwardVarintCursor cursor(tail);
      auto v = klib::read_varint_backward(cursor);
      if (!v) {
        co_return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::VarintReadUnexpectedEnd));
      }
      info.data_len -= v->len;
      info.count -= 1;
      dirty = true;
      co_return v->value;
    }

    // After pops: drops the popped bytes and writes the meta. On failure the mark stays.
    template <class Ctx>
    klib::Future<DBResult<void>> save(Ctx& ctx) {
      if (!dirty) co_return DBResult<void>{};
      uint64_t len = co_await box_len(ctx, b.b);
      if (len != DBBoxWithMeta<VarintStackMInfo>::kMetaSize + info.data_len) {
        if (auto r = co_await b.set_data_len(ctx, info.data_len); !r) co_return r;
      }
      if (auto r = co_await b.write_meta(ctx, info); !r) co_return r;
      dirty = false;
      co_return DBResult<void>{};
    }

    DBBoxWithMeta<VarintStackMInfo> b;
    klib::AsyncLock<>::Guard guard;
    VarintStackMInfo info;
    bool dirty = false;
  };

  explicit DBVarintStack(SingletonColl<Inner> inner) : inner(std::move(inner)) {}

  // Opens the stack of a box typed for one, or returns the state already registered for it. The meta is
  // read here too, so that a damaged stack fails when it is opened.
  template <class Ctx>
  static klib::Future<DBResult<DBVarintStack>> open(Ctx& ctx, DBBox box) {
    if (auto r = co_await require_box_data_type(box, CollectionKind::VarintStack); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
    auto registered = SingletonRegistry::get<Inner>(box);
    if (!registered) co_return std::unexpected(std::move(registered.error()));
    if (*registered) co_return DBVarintStack(std::move(**registered));
    DBBoxWithMeta<VarintStackMInfo> b(std::move(box));
    if (auto info = co_await b.read_meta(ctx); !info) co_return std::unexpected(std::move(info.error()));
    auto won = SingletonRegistry::get_or_insert(std::make_shared<Inner>(std::move(b)));
    if (!won) co_return std::unexpected(std::move(won.error()));
    co_return DBVarintStack(std::move(*won));
  }

  // Waits for the stack's lock, first come first served, letting the context's storage lock go meanwhile
  // (storage_lock_slot.h), then reads the meta through the context. This handle must outlive the locked stack.
  template <class Ctx>
  klib::Future<DBResult<Locked>> lock(Ctx& ctx) const {
    auto guard = co_await lock_beside_storage(ctx, inner->lock);
    auto info = co_await inner->b.read_meta(ctx);
    if (!info) co_return std::unexpected(std::move(info.error()));
    co_return Locked(inner->b, std::move(guard), *info);
  }

  SingletonColl<Inner> inner;
};

}  // namespace kdb
