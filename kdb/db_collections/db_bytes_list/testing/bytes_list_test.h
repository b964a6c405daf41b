#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/testing/collection_test.h"

namespace kdb::testing {

inline BytesListCfg bytes_cfg(uint32_t block_size, klib::CompressMethod method = klib::CompressMethod::Stored,
                              float fill_ratio = 0.1f) {
  return BytesListCfg{.block_size = block_size, .fill_ratio = fill_ratio, .pos_scale = 3, .method = method, .level = 0};
}

// Bytes of a given length that differ with `seed`, so that a row read from the wrong place shows.
inline std::vector<uint8_t> payload(size_t len, uint8_t seed) {
  std::vector<uint8_t> out(len);
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// A database with bytes lists made in committed transactions.
class BytesListTest : public CollectionTest {
 protected:
  // A new list in a new box, committed; `box_out` receives the list's box.
  BytesListCore create_list(BytesListCfg cfg, std::optional<DBBox>* box_out = nullptr) {
    auto list = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<BytesListCore>> {
      auto box = co_await kdb::new_box(ctx);
      if (!box) co_return std::unexpected(box.error());
      if (box_out) box_out->emplace(*box);
      co_return co_await BytesListCore::create(ctx, *box, cfg);
    });
    EXPECT_TRUE(list) << list.error().message();
    return std::move(*list);
  }

  // Opens the list in box `id` in a transaction of its own.
  DBResult<BytesListCore> open_list(uint32_t id) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<BytesListCore>> {
      auto box = co_await box_by_id(ctx, id);
      if (!box) co_return std::unexpected(box.error());
      co_return co_await BytesListCore::open(ctx, *box);
    });
  }

  // Runs `f(editor, ctx)` with an editor of `list` in a new transaction; when it succeeds the editor commits
  // and the transaction commits.
  template <class F>
  auto edit(const BytesListCore& list, F&& f) {
    using T = klib::PollOutput<std::invoke_result_t<F&, BytesListCoreEditor&, DBContextWriteLocked&>>;
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<T> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      auto job = f(*ed, ctx);
      auto out = co_await std::move(job);
      if (!out) co_return out;
      if (auto c = co_await ed->commit(ctx); !c) co_return std::unexpected(c.error());
      co_return out;
    });
  }

  // Runs `f(editor, ctx)` in a new transaction that is then dropped, and waits until its abort has run.
  template <class F>
  void edit_and_abort(const BytesListCore& list, F&& f) {
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      auto job = f(*ed, ctx);
      auto out = co_await std::move(job);
      EXPECT_TRUE(out) << out.error().message();
      co_return std::unexpected(DBError(DBErrorKind::LogicErr, "aborted on purpose"));
    });
    ASSERT_FALSE(r);
    ASSERT_TRUE(aborted(*db));
  }

  // Syncs the database, closes it and loads it again from its file. Handles of its collections must be
  // dropped first.
  void reopen() {
    auto flushed = run(db->flush());
    ASSERT_TRUE(flushed) << flushed.error().message();
    db.reset();
    auto loaded = run(DB::load(quiet_options(), dir.file("test.db")));
    ASSERT_TRUE(loaded) << loaded.error().message();
    db = std::move(*loaded);
  }
};

}  // namespace kdb::testing
