#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "kdb/db.h"
#include "kdb/db_core.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"

namespace kdb::testing {

// Runs a future to completion on the test thread.
template <class F>
auto run(F&& fut) {
  return klib::AppRuntime::block_on(std::forward<F>(fut));
}

// How long a test waits for background work (an abort, a task's next pass) before it fails: generous, as
// sanitizer builds run many test processes at once.
inline constexpr std::chrono::seconds kWaitDeadline{5};

// Waits until the dropped transaction `id` (every dropped one when none is named) has run its abort and
// released its id; fails when that takes longer than kWaitDeadline.
inline ::testing::AssertionResult aborted(DB& db, std::optional<uint32_t> id = std::nullopt) {
  auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
  for (;;) {
    bool done = run([&]() -> klib::Future<bool> {
      auto reg = co_await db.core().ctx_registry().lock();
      co_return id ? !reg->live.contains(*id) : reg->live.empty();
    }());
    if (done) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "the abort did not finish";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Options without background jobs (idle cleaning, maintenance), for tests that inspect the storage or
// record every write of a file: nothing then changes behind their back.
inline DBOptions quiet_options() {
  DBOptions options;
  options.idle_clean_ms.reset();
  options.maintain_free_ratio.reset();
  return options;
}

// A new database holds the schema's boxes: 0 for the names bytes list, 1 for the root node, and 2 to 5 for the
// names list's own index list, free-space map and free stores. The first box a test creates is box 6.
inline constexpr uint32_t kFirstFreeBox = 6;

// A new database in a temporary folder, without background jobs.
class TestDB : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = run(DB::create(quiet_options(), dir.file("test.db")));
    ASSERT_TRUE(created) << created.error().message();
    db = std::move(*created);
  }
  // Tests here build write-cache states by hand that no commit makes; the database closes without its
  // closing flush so that none of them reaches a sync.
  void TearDown() override {
    if (db) db->core().set_dirty();
  }

  TempDir dir;
  std::shared_ptr<DB> db;
};

}  // namespace kdb::testing
