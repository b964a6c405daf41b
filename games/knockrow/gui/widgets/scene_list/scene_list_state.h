#pragma once

// SceneListState: what the home view's scene list shares between its callbacks (main thread), its load,
// refresh and delete tasks and its tiles (async runtime): the search text and sort mode, the loaded scenes,
// the thumbnails already at hand, the column count and the window's view context.
//
//   auto st = SceneListState::create(grid_builder, sort_bar);
//   st->set_search_text("spiral");     // a changed text starts one refresh
//   st->set_list_width(700);           // two columns; a changed width always refreshes
//
// The view itself never reads the store: every accepted change updates the fields and starts a refresh task,
// which rebuilds the grid through `grid` (scene_list_tasks.h).
//
// Locks: `fields` is a TinyLock held only to read or change fields, never across a wait or a widget build.
// The rebuild's last step runs the grid's queue step while holding it, and that step takes the list slot's
// lock: always the state's lock first, then the slot's. The sort bar callback is called after the state's
// lock is released.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/data/app_data.h"
#include "games/knockrow/data/scene_store.h"
#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/gui/widgets/scene_list/scene_search.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// A thumbnail read or rendered in this run, and the version of the scene it shows.
struct ThumbMemo {
  std::shared_ptr<const std::vector<uint8_t>> image;  // PNG bytes, shared with the tiles that show it
  uint64_t src_modified_at = 0;
};

struct SceneIdHash {
  size_t operator()(const klib::IdV1& id) const {
    return std::hash<uint64_t>{}(id.time ^ (id.rand * 0x9E3779B97F4A7C15ull));
  }
};

// What one rebuild puts in the grid after the new-scene tile.
struct GridContent {
  std::vector<SceneHit> hits;             // a tile each, in this order
  std::vector<BrokenSceneRow> broken;     // an error tile each (with a delete button), after the scenes
  std::optional<std::string> load_error;  // the load failed: its text, shown in place of the scenes
  ViewCtx view_ctx;
  std::shared_ptr<SceneListState> state;
  size_t columns = 1;
};

// The grid side of the list, filled by the home view's widgets: builds the rows for `content` (on the runtime,
// no lock held) and hands back the step that queues them into the list's slot. The step runs under the state's
// lock, or is dropped unrun when a newer rebuild has queued already.
using GridBuilder = std::function<klib::Future<std::move_only_function<void()>>(GridContent content)>;

// Replaces the sort bar's buttons: the buttons with `mode` selected, or none while a search text is set.
using SortBarUpdate = std::function<void(std::optional<SceneSortMode> mode)>;

// Columns of tiles 220 wide with gaps of 8 in a list `width` wide with 24 of padding each side; at least 1.
size_t grid_columns(float width);

class SceneListState : public std::enable_shared_from_this<SceneListState> {
 public:
  struct Fields {
    std::string search_text;
    LoadedScenes scenes;                 // the loaded scenes, in row order; rebuilds share them
    std::vector<BrokenSceneRow> broken;  // the loaded rows that do not decode
    std::unordered_map<klib::IdV1, ThumbMemo, SceneIdHash> thumbs;
    size_t columns = 1;
    ViewCtx view_ctx;  // none until the grid is mounted in a window
    float last_width = 0;
    bool search_empty = true;
    SceneSortMode sort_mode = SceneSortMode::Recent;
    // Rebuilds are numbered (from 1) as they copy the fields; one that finishes after a later-numbered one
    // queued its rows is dropped, so the grid always ends with the newest fields. A rebuild that a later one
    // has overtaken skips what is left of its search and its tiles.
    uint64_t generation = 0;         // the last number handed out
    uint64_t queued_generation = 0;  // the number of the rows queued last
  };

  static std::shared_ptr<SceneListState> create(GridBuilder grid, SortBarUpdate sort_bar, SceneStore store = {});

  // Takes a changed text and refreshes; the first character hides the sort buttons, clearing the text shows
  // them again. False (nothing done) when the text is unchanged.
  bool set_search_text(std::string text);
  // Takes a changed mode and refreshes, showing it selected while no search text is set. False when unchanged.
  bool set_sort_mode(SceneSortMode mode);
  // The list's width changed: new columns, and a refresh unless both width and columns are unchanged.
  bool set_list_width(float width);
  // Stores the window's context (replacing an earlier one); the load then renders missing thumbnails.
  void set_view_ctx(ViewCtx view_ctx);
  // Spawns a refresh task and returns at once.
  void spawn_refresh();
  // Whether a later rebuild than the one numbered `generation` has copied the fields (never for 0).
  bool superseded(uint64_t generation);
  void remember_thumb(const klib::IdV1& scene_id, uint64_t src_modified_at,
                      std::shared_ptr<const std::vector<uint8_t>> image);

  klib::TinyLock<Fields> fields;
  const GridBuilder grid;
  const SortBarUpdate sort_bar;
  const SceneStore store;  // where the list's scenes are stored, its refreshes run and its settings are read
  // The scenes' display names prepared for the search, kept across keystrokes.
  const std::shared_ptr<SceneNameIndex> search_index = std::make_shared<SceneNameIndex>();

  SceneListState(GridBuilder grid, SortBarUpdate sort_bar, SceneStore store)
      : grid(std::move(grid)), sort_bar(std::move(sort_bar)), store(std::move(store)) {}
};

}  // namespace knockrow::gui
