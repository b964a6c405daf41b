/*
 * Keeps the list's search text, sort mode, width and thumbnails behind one lock. The search, sort
 * and width setters return false if nothing changed; otherwise they store the value, release the
 * lock and start a refresh, so neither the sort bar callback nor the refresh is started under the
 * lock.
 */
#include "games/knockrow/gui/widgets/scene_list/scene_list_state.h"

#include <cmath>
#include <limits>
#include <utility>

#include "games/knockrow/gui/widgets/scene_list/scene_list_tasks.h"
#include "klib/task/task.h"

namespace knockrow::gui {

size_t grid_columns(float width) {
  constexpr double kPadding = 48;  // 24 each side
  constexpr double kGap = 8;
  constexpr double kPitch = 220 + kGap;
  // One gap is added because n columns have n - 1 gaps. A width of 960 gives (912 + 8) / 228 =
  // 4.03, so 4 columns.
  const double fit = std::floor((std::max(double(width) - kPadding, 0.0) + kGap) / kPitch);
  if (!(fit >= 1)) return 1;  // NaN too
  // Converting a double beyond the range of `size_t`, such as infinity, is undefined, so it is
  // capped first.
  if (fit >= double(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return size_t(fit);
}

std::shared_ptr<SceneListState> SceneListState::create(GridBuilder grid, SortBarUpdate sort_bar, SceneStore store) {
  return std::make_shared<SceneListState>(std::move(grid), std::move(sort_bar), std::move(store));
}

bool SceneListState::set_search_text(std::string text) {
  std::optional<SceneSortMode> bar;
  bool bar_changed = false;
  {
    auto f = fields.lock();
    if (text == f->search_text) return false;
    f->search_text = std::move(text);
    const bool empty = f->search_text.empty();
    // The bar hears only of changes between empty and non-empty: typing "a" sends no mode, "ab"
    // sends nothing, clearing the text sends the stored mode.
    if (empty != f->search_empty) {
      f->search_empty = empty;
      bar_changed = true;
      if (empty) bar = f->sort_mode;
    }
  }
  if (bar_changed && sort_bar) sort_bar(bar);
  spawn_refresh();
  return true;
}

bool SceneListState::set_sort_mode(SceneSortMode mode) {
  bool show_bar = false;
  {
    auto f = fields.lock();
    if (mode == f->sort_mode) return false;
    f->sort_mode = mode;
    show_bar = f->search_empty;
  }
  // During a search the mode is only stored; the bar gets it once the text is cleared.
  if (show_bar && sort_bar) sort_bar(mode);
  spawn_refresh();
  return true;
}

bool SceneListState::set_list_width(float width) {
  const size_t columns = grid_columns(width);
  {
    auto f = fields.lock();
    if (columns == f->columns && width == f->last_width) return false;
    f->columns = columns;
    f->last_width = width;
  }
  spawn_refresh();
  return true;
}

void SceneListState::set_view_ctx(ViewCtx view_ctx) {
  auto f = fields.lock();
  std::swap(f->view_ctx, view_ctx);
  f.unlock();  // the earlier context is released outside the lock
}

void SceneListState::spawn_refresh() {
  // The task shares ownership of the state, so the state must already be held by a `shared_ptr`,
  // as `create` ensures.
  klib::Future<void> refresh = scene_list_refresh_task(shared_from_this());
  store.spawn_job(std::move(refresh));
}

bool SceneListState::superseded(uint64_t generation) {
  // Generation 0 is never superseded; 3 is once the current one is 4.
  return generation != 0 && generation < fields.lock()->generation;
}

void SceneListState::remember_thumb(const klib::IdV1& scene_id, uint64_t src_modified_at,
                                    std::shared_ptr<const std::vector<uint8_t>> image) {
  ThumbMemo memo{std::move(image), src_modified_at};
  auto f = fields.lock();
  std::swap(f->thumbs[scene_id], memo);
  f.unlock();  // the replaced image is released outside the lock
}

}  // namespace knockrow::gui
