/*
 * Takes bodies out of the physics world and records enough to put them back. The deletion tasks
 * share one path: change the world under its lock, await the upload, then update tracks and
 * history under EditorShared's lock, and finally refresh the overlays. forget_track_tile and
 * restore_track_tile are inverses that move one sample between a track's `tiles` and `removed`.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_delete.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"

namespace knockrow::gui {
namespace {

// Removes the bodies; returns the items that existed, as they were.
klib::Future<std::vector<std::pair<BodyKey, ItemState>>> remove_items(const SelectionContext& ctx,
                                                                      std::vector<BodyKey> keys) {
  std::vector<std::pair<BodyKey, ItemState>> gone;
  {
    auto system = co_await ctx.world->lock();
    for (const BodyKey key : keys) {
      // The state has to be read before remove_body, since afterwards there is nothing left to
      // record for undo.
      if (std::optional<ItemState> item = system->world().item_state(key)) gone.emplace_back(key, std::move(*item));
      system->remove_body(key);
    }
  }
  // Awaited outside the block above, so the world's lock is already released.
  co_await upload_world_changes(ctx.game);
  co_return gone;
}

void record_removals(EditorState& st, const std::vector<std::pair<BodyKey, ItemState>>& gone) {
  for (const auto& [key, item] : gone) {
    // Dropping the track's entry and pushing the history record happen under the caller's one
    // lock, so no other holder sees one without the other.
    std::optional<TrackTileRecord> track_tile = forget_track_tile(st, key);
    st.history.push(EditEntry{EditEntry::RemoveItem{item, key, std::move(track_tile)}});
  }
  st.modified = true;
}

}  // namespace

std::optional<TrackTileRecord> forget_track_tile(EditorState& st, BodyKey key) {
  for (TrackEdit& track : st.tracks) {
    const auto entry = std::ranges::find(track.tiles, key, &TrackTileEntry::key);
    if (entry == track.tiles.end()) continue;
    // Copies the entry first, because the erase below invalidates the iterator. For a tile at
    // sample 4 with a manual pose, the record holds both, `manual` loses 4 and `removed` gains 4.
    TrackTileRecord record{track.id, *entry, std::nullopt};
    if (const auto m = track.manual.find(entry->index); m != track.manual.end()) {
      record.manual = m->second;
      track.manual.erase(m);
    }
    track.removed.insert(entry->index);
    track.tiles.erase(entry);
    return record;
  }
  return std::nullopt;
}

void restore_track_tile(EditorState& st, const TrackTileRecord& record) {
  const auto track = std::ranges::find(st.tracks, record.track_id, &TrackEdit::id);
  if (track == st.tracks.end()) return;
  const uint64_t index = record.entry.index;
  track->removed.erase(index);
  if (record.manual) track->manual.insert_or_assign(index, *record.manual);
  // Inserting before the first larger index keeps `tiles` ascending: sample 4 goes between 3 and
  // 5, or at the end when none is larger.
  const auto at = std::ranges::find_if(track->tiles, [&](const TrackTileEntry& t) { return t.index > index; });
  track->tiles.insert(at, record.entry);
}

klib::Future<void> delete_items_task(SelectionContext ctx, std::vector<BodyKey> keys) {
  // remove_items holds ctx by reference; this coroutine's frame keeps it alive until the await
  // ends.
  const auto gone = co_await remove_items(ctx, keys);
  {
    auto st = ctx.shared->state.lock();
    record_removals(*st, gone);
    st->selection.clear();
  }
  ctx.shared->pannel_events.emit(PannelEvent{PannelEvent::HasSelection{false}});
  spawn_refresh_overlays(ctx.render, ctx.world, ctx.shared);
  ctx.shared->node.schedule_render();
}

klib::Future<void> delete_item_task(SelectionContext ctx, BodyKey key) {
  std::vector<BodyKey> keys{key};
  const auto gone = co_await remove_items(ctx, std::move(keys));
  {
    auto st = ctx.shared->state.lock();
    record_removals(*st, gone);
  }
  spawn_refresh_overlays(ctx.render, ctx.world, ctx.shared);
  ctx.shared->node.schedule_render();
}

klib::Future<void> delete_track_task(SelectionContext ctx, uint32_t track_id) {
  std::optional<TrackEdit> track;
  {
    const auto st = ctx.shared->state.lock();
    const auto it = std::ranges::find(st->tracks, track_id, &TrackEdit::id);
    if (it == st->tracks.end()) co_return;
    // A copy, so the tiles can be walked after the lock is released and the world's lock awaited.
    track = *it;
  }
  {
    auto system = co_await ctx.world->lock();
    for (const TrackTileEntry& t : track->tiles) system->remove_body(t.key);
  }
  co_await upload_world_changes(ctx.game);
  {
    auto st = ctx.shared->state.lock();
    // Searched again because the state was unlocked during the awaits, so the earlier position may
    // no longer hold.
    const auto it = std::ranges::find(st->tracks, track_id, &TrackEdit::id);
    if (it != st->tracks.end()) {
      // Taken before the erase, so undo knows the track's place in the list.
      const auto index = static_cast<std::size_t>(it - st->tracks.begin());
      st->tracks.erase(it);
      st->history.push(EditEntry{EditEntry::RemoveTrack{std::move(*track), index}});
      st->modified = true;
    }
  }
  spawn_refresh_overlays(ctx.render, ctx.world, ctx.shared);
  ctx.shared->node.schedule_render();
}

}  // namespace knockrow::gui
