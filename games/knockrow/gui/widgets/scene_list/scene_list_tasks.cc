#include "games/knockrow/gui/widgets/scene_list/scene_list_tasks.h"

#include <algorithm>
#include <utility>

namespace knockrow::gui {
namespace {

// The fields a rebuild works from, copied under the state's lock (the scenes shared), with the rebuild's
// number in the request.
struct Snapshot {
  SceneSearchRequest request;
  std::vector<BrokenSceneRow> broken;
};

Snapshot take_snapshot(const std::shared_ptr<SceneListState>& state, SceneListState::Fields& f) {
  return Snapshot{SceneSearchRequest{f.scenes, f.view_ctx, state, f.search_text, f.columns, f.sort_mode,
                                     state->search_index, ++f.generation},
                  f.broken};
}

Snapshot take_snapshot(const std::shared_ptr<SceneListState>& state) {
  auto f = state->fields.lock();
  return take_snapshot(state, *f);
}

// Builds the rows for `content` and queues them, unless a later-numbered rebuild queued first.
klib::Future<void> show(GridContent content, uint64_t generation) {
  const std::shared_ptr<SceneListState> state = content.state;
  std::move_only_function<void()> queue_rows = co_await state->grid(std::move(content));
  std::move_only_function<void()> stale;  // dropped after the lock
  {
    auto f = state->fields.lock();
    if (generation < f->queued_generation) {
      stale = std::move(queue_rows);
    } else {
      f->queued_generation = generation;
      queue_rows();
    }
  }
}

klib::Future<void> rebuild_grid(Snapshot snap) {
  const bool pinyin = !snap.request.search_text.empty() && pinyin_for_search(snap.request.state->store.settings_cell());
  auto hits = co_await search_scenes(snap.request, pinyin);
  // Overtaken: a later rebuild's rows replace these, so they are not built.
  if (!hits || snap.request.state->superseded(snap.request.generation)) co_return;
  GridContent content;
  content.hits = std::move(*hits);
  // Rows that do not decode have no name to match: they are listed only while no search text is set.
  if (snap.request.search_text.empty()) content.broken = std::move(snap.broken);
  content.view_ctx = snap.request.view_ctx;
  content.state = snap.request.state;
  content.columns = snap.request.columns;
  co_await show(std::move(content), snap.request.generation);
}

}  // namespace

klib::Future<void> scene_list_load_task(std::shared_ptr<SceneListState> state) {
  auto rows = co_await [&]() -> klib::Future<GameResult<SceneRows>> {
    auto data = co_await state->store.open();
    if (!data) co_return std::unexpected(std::move(data.error()));
    co_return co_await data->all_scenes();
  }();
  if (!rows) {
    GridContent content;
    content.load_error = rows.error().text();
    content.state = state;
    uint64_t generation = 0;
    {
      auto f = state->fields.lock();
      content.columns = f->columns;
      content.view_ctx = f->view_ctx;
      generation = ++f->generation;
    }
    co_return co_await show(std::move(content), generation);
  }
  LoadedScenes loaded(std::move(rows->scenes));  // each scene moved into its shared place, outside the lock
  Snapshot snap;
  {
    auto f = state->fields.lock();
    std::swap(f->scenes, loaded);  // the list replaced is released after the lock
    f->broken = std::move(rows->broken);
    snap = take_snapshot(state, *f);
  }
  co_await rebuild_grid(std::move(snap));
}

klib::Future<void> scene_list_refresh_task(std::shared_ptr<SceneListState> state) {
  return rebuild_grid(take_snapshot(state));
}

klib::Future<void> delete_scene_task(std::shared_ptr<SceneListState> state, uint64_t row_id,
                                     std::move_only_function<void(GameError)> on_failed) {
  auto deleted = co_await state->store.delete_scene(row_id, true);
  if (!deleted) {
    // The row is still stored: keep its tile, say why it stays.
    if (on_failed) on_failed(std::move(deleted.error()));
    co_return;
  }
  Snapshot snap;
  std::vector<ThumbMemo> released;  // dropped after the lock
  {
    auto f = state->fields.lock();
    for (const LoadedScene& e : f->scenes) {
      if (e.row_id != row_id) continue;
      if (auto it = f->thumbs.find(e.scene->id); it != f->thumbs.end()) {
        released.push_back(std::move(it->second));
        f->thumbs.erase(it);
      }
    }
    std::erase_if(f->scenes.edit(), [row_id](const LoadedScene& e) { return e.row_id == row_id; });
    std::erase_if(f->broken, [row_id](const BrokenSceneRow& b) { return b.row_id == row_id; });
    snap = take_snapshot(state, *f);
  }
  released.clear();
  co_await rebuild_grid(std::move(snap));
}

}  // namespace knockrow::gui
