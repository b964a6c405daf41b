/*
 * Each operation opens the data anew through `open` and works on what that returns. Saves and
 * deletions hand an open error to their caller, while the touch runs as a background job and drops
 * its errors.
 */
#include "games/knockrow/data/scene_store.h"

#include <utility>

#include "klib/task/task.h"

namespace knockrow {

void SceneStore::spawn_job(klib::Future<void> job) const {
  if (spawn) return spawn(std::move(job));
  klib::AppRuntime::spawn(std::move(job));
}

void SceneStore::spawn_touch_scene(std::optional<uint64_t> row) const {
  // The job gets its own copy of `open`, so unlike the other coroutines it does not need the store
  // to stay alive.
  if (row) spawn_job(touch_scene_task(open, *row));
}

klib::Future<GameResult<uint64_t>> SceneStore::store_scene(std::optional<uint64_t> row,
                                                           const SceneLayout& scene) const {
  auto data = co_await open();
  if (!data) co_return std::unexpected(std::move(data.error()));
  co_return co_await data->store_scene(row, scene);
}

klib::Future<GameResult<void>> SceneStore::delete_scene(uint64_t row_id, bool sync) const {
  auto data = co_await open();
  if (!data) co_return std::unexpected(std::move(data.error()));
  co_return co_await data->delete_scene_in(row_id, sync, cache_cell());
}

klib::Future<void> touch_scene_task(SceneStore::Open open, uint64_t row_id) {
  auto data = co_await open();
  if (data) (void)co_await data->touch_scene(row_id);
}

}  // namespace knockrow
