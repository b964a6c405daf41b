/*
 * Gives each test a database with an opened AppData on it, and appends scene rows to that store in
 * one write transaction. push_scenes only encodes its layouts and passes them to push_scene_rows,
 * which blocks the calling thread until its coroutine ends. Failures surface as test expectations
 * there and as fatal assertions in SetUp.
 */
#include "games/knockrow/testing/scene_rows.h"

#include <gtest/gtest.h>

#include "games/knockrow/types/scene_layout_record.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/test_db.h"
#include "klib/task/task.h"

namespace knockrow::testing {

void SceneStoreTest::SetUp() {
  auto made = kdb::testing::run(kdb::DB::create(kdb::testing::quiet_options(), dir.file("prefs.kd")));
  ASSERT_TRUE(made) << made.error().message();
  db = std::move(*made);
  auto opened = kdb::testing::run(AppData::open_in(db));
  ASSERT_TRUE(opened) << opened.error().text();
  data.emplace(std::move(*opened));
}

std::vector<uint64_t> push_scene_rows(const AppData& data, const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint64_t> ids;
  auto r = klib::AppRuntime::block_on([&]() -> klib::Future<kdb::DBResult<void>> {
    kdb::DBContextWrite txn = co_await data.db->context();
    {
      // The inner block ends the lock and the editor before txn is moved into commit.
      auto ctx = co_await txn.lock();
      auto ed = co_await data.scene_rows.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      for (const auto& row : rows) {
        auto pushed = co_await ed->push(ctx, row);
        if (!pushed) co_return std::unexpected(pushed.error());
        ids.push_back(*pushed);
      }
      // The editor is given up here; an error on this or an earlier step returns before the
      // commit.
      if (auto a = co_await kdb::apply(std::move(*ed), ctx); !a) co_return a;
    }
    co_return co_await kdb::DBContextWrite::commit(std::move(txn));
  }());
  EXPECT_TRUE(r) << r.error().message();
  // Numbers gathered before a failure belong to rows that were not committed: if the third push
  // fails, the first two are dropped as well.
  if (!r) ids.clear();
  return ids;
}

std::vector<uint64_t> push_scenes(const AppData& data, const std::vector<SceneLayout>& scenes) {
  std::vector<std::vector<uint8_t>> rows;
  for (const SceneLayout& s : scenes) rows.push_back(serialize_scene_layout(s));
  return push_scene_rows(data, rows);
}

}  // namespace knockrow::testing
