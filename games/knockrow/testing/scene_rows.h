#pragma once

// Scene rows written straight into a scene store, as the editor's save appends them, for tests of the store
// and of the home view's list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "games/knockrow/data/app_data.h"

namespace knockrow::testing {

// A new preferences database at `path` (background jobs off) and its scene store; none after a failure
// (reported to the running test). The store's `db` is the database.
std::optional<AppData> create_scene_store(const std::filesystem::path& path);

// Appends the rows (encoded scenes, or any bytes for a damaged row) in one committed transaction; answers
// their row numbers, or none after a failure (reported to the running test).
std::vector<uint64_t> push_scene_rows(const AppData& data, const std::vector<std::vector<uint8_t>>& rows);
// The same for encoded scenes.
std::vector<uint64_t> push_scenes(const AppData& data, const std::vector<SceneLayout>& scenes);

}  // namespace knockrow::testing
