#pragma once

// One stored scene in the home view's grid: its thumbnail filling a 220 x 220 tile, and centred over it the
// scene's name (the searched letters marked) above four buttons: play, edit, duplicate, delete.
//
//   kgui::UiWidgetBox tile = co_await build_scene_tile(hit, state, view_ctx, cache, hooks);
//
// The thumbnail comes from the list's memo when it shows this version of the scene, else from the cache
// (remembered in the memo), else the tile shows an empty placeholder and, once the list has a window, asks
// the renderer for one; the rendered image is remembered and swapped in through the placeholder's own slot,
// or only remembered when the tile has been replaced meanwhile. Errors of the cache or the renderer leave
// the placeholder. An image widget draws it, covering the tile; the memo's shared bytes key the image
// registry, so the tiles of later rebuilds find the picture decoded and uploaded already.
//
// Buttons: Play touches the row and shows the play view of the scene with its tracks laid out; Edit opens
// the editor on the stored row; Duplicate opens it on a copy with a new id and creation time and no row
// (its first save appends a row; the source row and its thumbnail are left alone); Delete asks through a
// PopConfirm and then deletes the row. A failure of Play or of the deletion is shown on the tile's window.

#include <cstdint>
#include <memory>

#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_hooks.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_state.h"
#include "games/knockrow/gui/widgets/scene_list/scene_search.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// The tile of `hit`, in its tile box. `cache` may be null (the cache could not be opened), `view_ctx` empty
// (the list is not in a window yet: no thumbnail is requested).
klib::Future<kgui::UiWidgetBox> build_scene_tile(SceneHit hit, std::shared_ptr<SceneListState> state, ViewCtx view_ctx,
                                                 std::shared_ptr<ThumbnailCache> cache,
                                                 std::shared_ptr<const SceneListHooks> hooks);

// Deletes the row (delete_scene_task); a failure is shown on the window of `node`.
void spawn_delete_scene(std::shared_ptr<SceneListState> state, uint64_t row_id, kgui::UiNode node);

// The scene Play shows: a copy with every unnumbered track numbered and the tracks laid out into its tiles.
// Fails when a track cannot be laid out.
GameResult<SceneLayout> scene_to_play(const SceneLayout& scene);

// The scene Duplicate opens: a copy with a new id and `created_at` = `now`, all else kept.
SceneLayout duplicate_scene(const SceneLayout& scene, uint64_t now);

}  // namespace knockrow::gui
