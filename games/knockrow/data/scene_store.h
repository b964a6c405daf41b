#pragma once

// SceneStore: the one seam between the game's pages and its stored data. It names where the scenes are kept
// (how an `AppData` is opened), the thumbnail cache a deletion clears, the app settings the pages read and
// where the store's background jobs run: the process's unless a test gives its own.
//
//   SceneStore store;                                    // the process's
//   store.spawn_touch_scene(source.row);                 // opening a stored scene or playing it
//   auto row = co_await store.store_scene(row, scene);   // the editor's save
//   auto done = co_await store.delete_scene(row, true);  // the tile's delete, with its thumbnail
//
// Tests fake the store by handing an `open` over their own database, their own cache and settings, and a
// `spawn` that keeps the jobs to run or join them. The coroutines read the store's fields after their first
// wait: the store must outlive them (the list's state and the editor hold theirs).

#include <cstdint>
#include <functional>
#include <optional>

#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/data/app_data.h"
#include "games/knockrow/data/app_settings.h"
#include "klib/task/future.h"

namespace knockrow {

struct SceneStore {
  using Open = std::function<klib::Future<GameResult<AppData>>()>;

  Open open = &AppData::open;
  ThumbnailCacheCell* cache = nullptr;            // none: ThumbnailCacheCell::process()
  std::function<void(klib::Future<void>)> spawn;  // none: klib::AppRuntime::spawn
  AppSettingsCell* settings = nullptr;            // none: AppSettingsCell::process(); must outlive the store's users

  ThumbnailCacheCell& cache_cell() const { return cache ? *cache : ThumbnailCacheCell::process(); }
  AppSettingsCell& settings_cell() const { return settings ? *settings : AppSettingsCell::process(); }

  // Runs `job` through `spawn` (else on the async runtime) and returns at once.
  void spawn_job(klib::Future<void> job) const;
  // With a row, spawns `touch_scene_task` for it and returns at once; without one (a copy or a new scene)
  // it does nothing.
  void spawn_touch_scene(std::optional<uint64_t> row) const;
  // Opens the store, then `AppData::store_scene`.
  klib::Future<GameResult<uint64_t>> store_scene(std::optional<uint64_t> row, const SceneLayout& scene) const;
  // Opens the store, then `AppData::delete_scene_in` with the store's thumbnail cache.
  klib::Future<GameResult<void>> delete_scene(uint64_t row_id, bool sync) const;
};

// Opens the store and touches the row; errors end the job silently (the list shows the new time after its
// next load).
klib::Future<void> touch_scene_task(SceneStore::Open open, uint64_t row_id);

}  // namespace knockrow
