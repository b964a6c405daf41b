#pragma once

// Deleting what is selected: the items of a multi-selection, a curve track, or the single item. The bodies
// go at once and each deletion is recorded for undo; a deleted tile of a curve track joins its track's
// `removed` samples, so laying the track again, saving and reopening leave it out.
//
//   editor.select(std::nullopt);                                        // queued first: the highlight goes
//   shared->jobs.enqueue(delete_items_task(ctx, keys));                  // then the bodies
//
// The jobs run behind the selection's clearing job in the editor's queue. Each takes the world's lock, then
// EditorShared's lock, never both. A track is carried by its id: when it is gone by the time the job runs,
// nothing is removed or recorded.

#include <cstdint>
#include <optional>
#include <vector>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_select.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// Drops the key's entry from the first track holding it; its sample joins `removed` and leaves `manual`.
// Answers what was dropped (none: not a track's tile).
std::optional<TrackTileRecord> forget_track_tile(EditorState& st, BodyKey key);
// Undoes forget_track_tile: the entry goes back in sample order, its sample leaves `removed`, a turned pose
// returns to `manual`. A track gone meanwhile takes nothing.
void restore_track_tile(EditorState& st, const TrackTileRecord& record);

// Removes the bodies (records one RemoveItem per item that still existed), empties the multi-selection.
klib::Future<void> delete_items_task(SelectionContext ctx, std::vector<BodyKey> keys);
// The single selection's form: records its RemoveItem, leaves the selection to the clearing job.
klib::Future<void> delete_item_task(SelectionContext ctx, BodyKey key);
// Removes the track with that id and its tiles; records one RemoveTrack at its index.
klib::Future<void> delete_track_task(SelectionContext ctx, uint32_t track_id);

}  // namespace knockrow::gui
