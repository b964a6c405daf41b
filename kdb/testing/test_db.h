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

// A new database holds the schema's two boxes, 0 and 1: the first box a test creates is box 2.
inline constexpr uint32_t kFirstFreeBox = 2;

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
