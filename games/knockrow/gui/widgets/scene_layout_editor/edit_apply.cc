/*
 * Replays one history entry on the running game, backward for undo and forward for redo. The
 * entry's kind picks a branch that changes the bodies under the world's lock and, for tracks, the
 * editor's records under the shared state's lock, one lock at a time. The branches that touch the
 * world then meet in a common tail that marks the scene modified, uploads the poses and, for track
 * kinds, refreshes the panel.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glm/gtc/quaternion.hpp>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_delete.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_properties.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_select.h"

namespace knockrow::gui {
namespace {

// One lock covers the whole loop, so other users of the world see the track either complete or
// gone.
klib::Future<void> remove_tiles(const GameHandles& game, const TrackEdit& track) {
  auto system = co_await game.world->lock();
  for (const TrackTileEntry& t : track.tiles) system->remove_body(t.key);
}

// Each tile comes back under its old key, so other history entries that name that key still find
// it.
klib::Future<void> restore_tiles(const GameHandles& game, const TrackEdit& track) {
  auto system = co_await game.world->lock();
  for (const TrackTileEntry& t : track.tiles) system->restore_item(t.key, t.tile);
}

void insert_track(EditorShared& shared, std::size_t index, TrackEdit track) {
  auto st = shared.state.lock();
  // An index past the end appends: index 5 in a list of 2 tracks becomes 2.
  index = std::min(index, st->tracks.size());
  st->tracks.insert(st->tracks.begin() + static_cast<std::ptrdiff_t>(index), std::move(track));
}

void erase_track(EditorShared& shared, std::size_t index) {
  auto st = shared.state.lock();
  // An index past the end leaves the list as it is.
  if (index < st->tracks.size()) st->tracks.erase(st->tracks.begin() + static_cast<std::ptrdiff_t>(index));
}

void replace_track(EditorShared& shared, std::size_t index, TrackEdit track) {
  auto st = shared.state.lock();
  if (index < st->tracks.size()) st->tracks[index] = std::move(track);
}

// The editor's direction follows the value; a tile turns to it (a track's tile as a manual tile).
klib::Future<void> set_direction(const GameHandles& game, EditorShared& shared, BodyKey key, float value) {
  // The temporary guard is released at the end of this statement, so neither the panel's listeners
  // nor turn_tile run with the state locked.
  shared.state.lock()->direction = value;
  shared.pannel_events.emit(PannelEvent{PannelEvent::Direction{value}});
  co_await turn_tile(game, shared, key, value);
}

// Each tile keeps its height and rotation and goes to its new ground position.
klib::Future<void> move_group(const GameHandles& game, const EditEntry::MoveGroup& move, glm::vec2 offset) {
  // Stops at the shorter list, so an id without an origin is left where it is.
  const std::size_t n = std::min(move.ids.size(), move.origins.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (move.ids[i].kind != BodyKind::Tile) continue;
    // Locked anew for each tile, so other work on the world can run between two tiles of a large
    // group.
    auto system = co_await game.world->lock();
    const std::optional<BodyView> body = system->world().body_of(move.ids[i]);
    if (!body) continue;
    BodyPose pose = body->pose();
    // The position is computed from the recorded origin, not from the current pose, so applying
    // the step twice does no harm. Origin (0.2, 0) with offset (0.05, 0.1) gives x = 0.25, z =
    // 0.1; undo passes offset 0 and lands on the origin.
    pose.translation.x = move.origins[i].x + offset.x;
    pose.translation.z = move.origins[i].y + offset.y;
    system->set_item_pose(move.ids[i], pose);
  }
}

}  // namespace

klib::Future<void> upload_world_changes(const GameHandles& game) {
  co_await game.edit->apply_updates(*game.render_queue);
  game.on_frame->call();
}

// The task may wait in a queue, so it takes its arguments by value; the helpers above borrow from
// this frame, which outlives them because each is awaited here.
klib::Future<void> apply_edit_task(GameHandles game, std::shared_ptr<EditorShared> shared, EditEntry entry,
                                   EditStep step) {
  const bool undo = step == EditStep::Undo;
  if (auto* e = std::get_if<EditEntry::AddItem>(&entry.value)) {
    auto system = co_await game.world->lock();
    if (undo) {
      system->remove_body(e->key);
    } else {
      system->restore_item(e->key, e->state);
    }
  } else if (auto* e = std::get_if<EditEntry::RemoveItem>(&entry.value)) {
    {
      // The inner block ends the world's lock before the state's lock is taken below.
      auto system = co_await game.world->lock();
      if (undo) {
        system->restore_item(e->key, e->state);
      } else {
        system->remove_body(e->key);
      }
    }
    if (e->track_tile) {
      auto st = shared->state.lock();
      if (undo) {
        restore_track_tile(*st, *e->track_tile);
      } else {
        forget_track_tile(*st, e->key);
      }
    }
  } else if (auto* e = std::get_if<EditEntry::SetDirection>(&entry.value)) {
    co_await set_direction(game, *shared, e->key, undo ? e->old_value : e->new_value);
  } else if (auto* e = std::get_if<EditEntry::MoveGroup>(&entry.value)) {
    co_await move_group(game, *e, undo ? glm::vec2(0.0f) : e->offset);
    if (e->track_id) {
      auto st = shared->state.lock();
      const auto track = std::ranges::find(st->tracks, *e->track_id, &TrackEdit::id);
      // Unlike the bodies, the track record is shifted relative to where it is now, so undo needs
      // the negated offset. If no track has the id any more, just the bodies move.
      if (track != st->tracks.end()) shift_track(*track, undo ? -e->offset : e->offset);
    }
  } else if (auto* e = std::get_if<EditEntry::AddTrack>(&entry.value)) {
    if (undo) {
      co_await remove_tiles(game, e->track);
      erase_track(*shared, e->index);
    } else {
      co_await restore_tiles(game, e->track);
      insert_track(*shared, e->index, e->track);
    }
  } else if (auto* e = std::get_if<EditEntry::ReplaceTrack>(&entry.value)) {
    const TrackEdit& from = undo ? e->new_track : e->old_track;
    const TrackEdit& to = undo ? e->old_track : e->new_track;
    // The outgoing tiles leave first: in the other order a key found in both tracks would be
    // restored and then removed.
    co_await remove_tiles(game, from);
    co_await restore_tiles(game, to);
    replace_track(*shared, e->index, to);
    if (!e->dropped_marks.empty()) {
      auto st = shared->state.lock();
      // Undo hands each dropped mark back for its target, redo hands over none.
      for (const TriggerMark& m : e->dropped_marks)
        st->scene.remove_trigger(m.target, undo ? std::optional(m) : std::nullopt);
    }
  } else if (auto* e = std::get_if<EditEntry::RemoveTrack>(&entry.value)) {
    if (undo) {
      co_await restore_tiles(game, e->track);
      insert_track(*shared, e->index, e->track);
    } else {
      co_await remove_tiles(game, e->track);
      erase_track(*shared, e->index);
    }
  } else {
    co_return;  // thickness and trigger entries never reach the world
  }
  shared->mark_modified();
  co_await upload_world_changes(game);
  // A track put back brings its own spacing and angle: the panel shows those of the selected track again.
  if (std::holds_alternative<EditEntry::AddTrack>(entry.value) ||
      std::holds_alternative<EditEntry::ReplaceTrack>(entry.value) ||
      std::holds_alternative<EditEntry::RemoveTrack>(entry.value)) {
    publish_track_params(*shared);
  }
}

}  // namespace knockrow::gui
