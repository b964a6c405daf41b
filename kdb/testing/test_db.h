#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "kdb/db.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"

namespace kdb::testing {

// Runs a future to completion on the test thread.
template <class F>
auto run(F&& fut) {
  return klib::AppRuntime::block_on(std::forward<F>(fut));
}

// A new database holds the schema's boxes: 0 for the names bytes list, 1 for the root node, and 2 to 5 for the
// names list's own index list, free-space map and free stores. The first box a test creates is box 6.
inline constexpr uint32_t kFirstFreeBox = 6;

// A new database in a temporary folder.
class TestDB : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = run(DB::create(DBOptions{}, dir.file("test.db")));
    ASSERT_TRUE(created) << created.error().message();
    db = std::move(*created);
  }

  TempDir dir;
  std::shared_ptr<DB> db;
};

}  // namespace kdb::testing
