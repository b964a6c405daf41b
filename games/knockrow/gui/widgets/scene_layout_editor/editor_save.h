#pragma once

// Saving: the world is the truth while editing, so the scene to store is rebuilt from the bodies read back:
// the free tiles by body id, the balls in the world's order, every track with its turned (`manual`) and
// deleted (`removed`) samples, and the trigger marks pointed at the items' new places.
//
//   std::vector<WorldItem> items = ...;                 // under the world's lock, in the world's order
//   SceneLayout out = saved_scene(st->scene, st->tracks, items, unix_millis_now());
//
// A track laid from its path is stored as its path: its untouched tiles come back from it when the scene is
// opened. A track opened in its stored form (tile indexes, `TrackEdit::legacy`) is written back in that
// form: its surviving tiles among the free tiles, `tile_indices` naming their new places, so the marks on
// its tiles keep naming the same tiles. One with no tile left is written as laid from its path with every
// sample deleted: that form has no way to say "no tiles".

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "games/knockrow/data/scene_store.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_select.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/physics/game_world.h"
#include "games/knockrow/types/scene_layout.h"
#include "klib/utils/notifier/data_notifier.h"

namespace knockrow::gui {

struct WorldItem {
  BodyKey key;
  ItemState item;
};

// `scene`'s other fields are kept; tiles, balls, curve tracks and triggers are rebuilt, modified_at and
// accessed_at set to `now`. A mark whose item is gone is dropped.
SceneLayout saved_scene(SceneLayout scene, std::span<const TrackEdit> tracks, std::span<const WorldItem> items,
                        uint64_t now);

// The save job, run in the editor's job queue behind every world job started before it, so its read-back
// sees them and a second save waits for the first (and reuses the row the first appended). On success the
// scene is no longer modified, a first save keeps its row and "Scene is saved" shows for 3 s; on an error
// the state is left alone (still modified) and the error is shown. Answers whether it stored the scene.
klib::Future<bool> save_scene_task(SelectionContext ctx, SceneStore store);
// Queues save_scene_task in the editor's job queue; the notifier answers what it answered.
klib::DataNotifier<bool> queue_save(SelectionContext ctx, SceneStore store);

}  // namespace knockrow::gui
