#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "kdb/common_storage/common_loose_list.h"
#include "kdb/db_cache/db_cache_write.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_core.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/test_db.h"
#include "klib/task/poll.h"

namespace kdb::testing {

// A database with helpers that run collection code through the direct storage context or a read context.
class CollectionTest : public TestDB {
 protected:
  // Runs `f(ctx)`, a coroutine over the direct storage context, to completion.
  template <class F>
  auto direct(F&& f) {
    using T = klib::PollOutput<std::invoke_result_t<F&, DBStorageContext&>>;
    return run([&]() -> klib::Future<T> {
      auto ctx = co_await DBStorageContext::lock(*db);
      co_return co_await f(ctx);
    }());
  }

  // Runs `f(ctx)` through a read context that holds the storage lock.
  template <class F>
  auto reading(F&& f) {
    using T = klib::PollOutput<std::invoke_result_t<F&, DBContext&>>;
    return run([&]() -> klib::Future<T> {
      DBContext ctx(*db);
      co_await ctx.lock_into();
      co_return co_await f(ctx);
    }());
  }

  // Runs `f(locked)`, a coroutine over a new write transaction that returns a `DBResult`, and commits the
  // transaction when it succeeded; a failed one is dropped, which aborts it.
  template <class F>
  auto transact(F&& f) {
    using T = klib::PollOutput<std::invoke_result_t<F&, DBContextWriteLocked&>>;
    return run([&]() -> klib::Future<T> {
      auto txn = co_await db->context();
      std::optional<T> out;
      {
        auto locked = co_await txn.lock();
        out.emplace(co_await f(locked));
      }
      if (*out) {
        auto committed = co_await DBContextWrite::commit(std::move(txn));
        EXPECT_TRUE(committed) << committed.error().message();
      }
      co_return std::move(*out);
    }());
  }

  // A new untyped box of `len` bytes, opened through the write cache as every box of the database is.
  DBBox new_box(uint64_t len = 0) {
    uint32_t id = direct([&](DBStorageContext& ctx) -> klib::Future<uint32_t> {
      auto created = co_await ctx.create_box_direct(len);
      EXPECT_TRUE(created) << created.error().message();
      co_return (*(*created)->try_lock())->id;
    });
    return run([&]() -> klib::Future<DBBox> {
      auto sm = co_await db->core().storage_lock().lock();
      auto entry = co_await DBCacheWrite::box_entry(*db, *sm, id);
      EXPECT_TRUE(entry) << entry.error().message();
      co_return DBBox(*entry);
    }());
  }

  // The box's committed length and bytes.
  uint64_t stored_len(const DBBox& box) { return (*box.inner()->try_lock())->view_len(); }
  std::vector<uint8_t> stored(const DBBox& box, uint64_t pos, uint64_t n) {
    std::vector<uint8_t> out(n);
    reading([&](DBContext& ctx) -> klib::Future<void> {
      auto r = co_await ctx.read_box_cached(*box.inner(), pos, out);
      EXPECT_TRUE(r);
    });
    return out;
  }

  void store(const DBBox& box, uint64_t pos, std::vector<uint8_t> data) {
    direct([&](DBStorageContext& ctx) -> klib::Future<void> {
      if ((*box.inner()->try_lock())->storage_len < pos + data.size()) {
        EXPECT_TRUE(co_await ctx.resize_box_direct(*box.inner(), pos + data.size()));
      }
      EXPECT_TRUE(co_await ctx.write_box_direct(*box.inner(), pos, data));
    });
  }

  // The box's record in the box-info list.
  BoxInfoPiece info_record(const DBBox& box) {
    auto list = db->core().box_info_lock()->try_lock();
    auto sm = db->core().storage_lock().try_lock();
    auto header = db->core().box_info_list(**list, **sm);
    uint32_t id = (*box.inner()->try_lock())->id;
    return CLooseList(**list, **sm, db->pages()).read_box_info_piece(*header, id).value().value();
  }
};

}  // namespace kdb::testing
