#pragma once

// Scene rows written straight into a scene store, as the editor's save appends them, for tests of the store
// and of the home view's list.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/data/app_data.h"
#include "kdb/testing/temp_dir.h"

namespace knockrow::testing {

// A test with a scene store: a new preferences database "prefs.kd" in a temporary folder, its background jobs
// off. Fixtures that add their own SetUp call this one first.
class SceneStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  kdb::testing::TempDir dir;
  std::shared_ptr<kdb::DB> db;
  std::optional<AppData> data;
};

// Appends the rows (encoded scenes, or any bytes for a damaged row) in one committed transaction; answers
// their row numbers, or none after a failure (reported to the running test).
std::vector<uint64_t> push_scene_rows(const AppData& data, const std::vector<std::vector<uint8_t>>& rows);
// The same for encoded scenes.
std::vector<uint64_t> push_scenes(const AppData& data, const std::vector<SceneLayout>& scenes);

}  // namespace knockrow::testing
