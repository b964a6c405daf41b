#pragma once

// The scene list's jobs between the store and the grid. Each ends by rebuilding the grid: the scene search
// over a copy of the state's fields, the grid's rows built from its hits, and the rows queued into the list's
// slot (through the state's GridBuilder) unless a rebuild that copied the fields later has queued already.
// A rebuild that a later one has overtaken (fast typing) skips its search when its turn on the kept names
// comes, and its rows, so only the newest keystroke's search and tiles are worked out in full.
//
//   klib::AppRuntime::spawn(scene_list_load_task(state));               // once the grid is in a window
//   klib::AppRuntime::spawn(delete_scene_task(state, row_id, show));    // after the player confirms
//
// The tasks hold their own reference to the state, take its lock only to copy or change fields (never across
// a wait) and never wait on the UI thread. Only the load shows a failure in the grid; a failed deletion keeps
// the scene and hands the error to its caller.

#include <cstdint>
#include <functional>
#include <memory>

#include "games/knockrow/data/game_error.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_state.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// Reads every scene (and every row that does not decode) into the state and rebuilds the grid. When the store
// cannot be read, the grid shows the failure's text after the new-scene tile and the fields stay as they were.
klib::Future<void> scene_list_load_task(std::shared_ptr<SceneListState> state);

// Rebuilds the grid from the scenes already loaded. The fields are copied, and the rebuild numbered, by this
// call, not when the task first runs: from the moment a change asks for a rebuild, `generation` is ahead of
// `queued_generation` until its rows (or a later rebuild's) are queued, so whoever waits for a settled grid can
// see that one is on its way.
klib::Future<void> scene_list_refresh_task(std::shared_ptr<SceneListState> state);

// Deletes the row (synced) with its thumbnail, then drops it and its thumbnail memo from the state and
// rebuilds the grid. When the store fails, nothing changes and `on_failed` gets the error.
klib::Future<void> delete_scene_task(std::shared_ptr<SceneListState> state, uint64_t row_id,
                                     std::move_only_function<void(GameError)> on_failed);

}  // namespace knockrow::gui
