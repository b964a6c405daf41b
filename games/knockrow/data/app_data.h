#pragma once

// The app data store: the player's saved scenes, one `SceneLayout` per row of a bytes list at child [1] of the
// schema item "knockrow" in the preferences database. A scene is found by its row number (`row_id`), which
// never changes while the row exists; the scene's own id keys only its thumbnail in the thumbnail cache.
//
//   auto data = co_await knockrow::AppData::open();
//   auto rows = co_await data->all_scenes();      // every scene in row order, and the rows that do not decode
//   auto row = co_await data->store_scene(std::nullopt, scene);   // appended: its new row
//   co_await data->delete_scene_in(*row, true, ThumbnailCacheCell::process());
//
// Each operation opens the store afresh and works through one transaction; only the preferences database
// stays open for the life of the process. The touch, the deletion (with sync), the save and the creation of
// the item sync the file at once; a transaction that ends on an error or early is dropped unchanged. The
// pages reach these operations through `SceneStore` (scene_store.h), which opens the store for each.
//
// Rows are read only as documents of the compact value encoding. A row that does not decode does not fail the
// load: it is logged at ERROR with its row number and handed back as a broken row, which the home view shows
// with a delete button; deleting it removes the row (it has no id, so the cache is left alone).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/data/game_error.h"
#include "games/knockrow/types/scene_layout.h"
#include "kdb/db.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "klib/task/future.h"

namespace knockrow {

inline constexpr const char* kSceneStoreItem = "knockrow";
inline constexpr const char* kAppDataLogTarget = "knockrow_lib::data::app_data";

struct SceneListEntry {
  uint64_t row_id = 0;
  SceneLayout scene;
};

// A row that holds no readable scene, with the decoder's complaint.
struct BrokenSceneRow {
  uint64_t row_id = 0;
  std::string error;
  bool operator==(const BrokenSceneRow&) const = default;
};

struct SceneRows {
  std::vector<SceneListEntry> scenes;  // ascending row_id
  std::vector<BrokenSceneRow> broken;  // ascending row_id
};

class AppData {
 public:
  // The store in the process's preferences database.
  static klib::Future<GameResult<AppData>> open();
  // The store in `db`: creates the item "knockrow" and its empty list when missing, and then syncs.
  static klib::Future<GameResult<AppData>> open_in(std::shared_ptr<kdb::DB> db);

  klib::Future<GameResult<SceneRows>> all_scenes() const;
  // Writes the scene over `row` (none, or a row gone meanwhile: appends a new one) and commits with sync;
  // answers the row it is in.
  klib::Future<GameResult<uint64_t>> store_scene(std::optional<uint64_t> row, const SceneLayout& scene) const;
  // Stamps the row's `accessed_at` with the current time and syncs; a row_id without a row changes nothing.
  klib::Future<GameResult<void>> touch_scene(uint64_t row_id) const;
  // Removes the row (committed with `sync`), then the scene's thumbnail from `cache` and marks its id deleted
  // there. A row_id without a row changes nothing; a broken row is removed and the cache left alone.
  klib::Future<GameResult<void>> delete_scene_in(uint64_t row_id, bool sync, ThumbnailCacheCell& cache) const;

  std::shared_ptr<kdb::DB> db;
  kdb::BytesListCore scene_rows;
};

}  // namespace knockrow
