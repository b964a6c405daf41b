/*
 * Carries edited values from the editor to the world and back into the editor's records. A
 * direction change runs turn_tile for each item in turn, uploads the world's changes once after
 * the last, and on commit adds the history entries. A ball's new radius goes to the world and is
 * uploaded the same way.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_properties.h"

#include <algorithm>
#include <utility>

#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"

namespace knockrow::gui {

// A tile 0.025 wide and 0.0125 thick needs 0.0375; one of 0.01 and 0.005 would need only 0.015 and
// is raised to 0.03.
float min_track_spacing(const glm::vec3& tile_size) { return std::max(0.03f, tile_size.x + tile_size.z); }

std::optional<float> grid_height(const EditorState& st) {
  if (!st.show_grid) return std::nullopt;
  return static_cast<float>(st.height_layer) * st.scene.tile_size.y;
}

std::vector<BodyKey> direction_targets(const EditorState& st) {
  // The list is passed on whole, balls included; turn_tile returns early for those.
  if (!st.selection.empty()) return st.selection;
  if (st.selected && st.selected->key.kind == BodyKind::Tile) return {st.selected->key};
  return {};
}

klib::Future<void> turn_tile(const GameHandles& game, EditorShared& shared, BodyKey key, float value) {
  if (key.kind != BodyKind::Tile) co_return;
  std::optional<ItemState> item;
  {
    auto system = co_await game.world->lock();
    const std::optional<BodyView> body = system->world().body_of(key);
    if (!body) co_return;
    BodyPose pose = body->pose();
    const glm::quat rotation = yaw_rotation(value);
    // q and -q are the same rotation, so both signs count as already turned.
    if (pose.rotation != rotation && pose.rotation != -rotation) {
      pose.rotation = rotation;
      system->set_item_pose(key, pose);
    }
    // Read back even when the pose was left alone, so a track tile already at this heading still
    // becomes a manual one below.
    item = system->world().item_state(key);
  }
  const auto* tile = item ? std::get_if<DominoTile>(&*item) : nullptr;
  if (tile == nullptr) co_return;
  auto st = shared.state.lock();
  for (TrackEdit& track : st->tracks) {
    const auto entry = std::ranges::find(track.tiles, key, &TrackTileEntry::key);
    if (entry == track.tiles.end()) continue;
    entry->tile = *tile;
    // Keyed by sample index, so each later turn in a drag replaces the record of the one before.
    track.manual.insert_or_assign(entry->index, *tile);
    break;
  }
}

klib::Future<void> apply_to_selection_task(GameHandles game, std::shared_ptr<EditorShared> shared,
                                           std::vector<BodyKey> items, ApplyMode mode, float value, float old_value) {
  for (const BodyKey key : items) co_await turn_tile(game, *shared, key, value);
  co_await upload_world_changes(game);
  // Live steps stop here: they turn the tiles but leave the history and the modified flag alone.
  if (mode != ApplyMode::Commit) co_return;
  auto st = shared->state.lock();
  for (const BodyKey key : items) st->history.push(EditEntry{EditEntry::SetDirection{key, old_value, value}});
  st->modified = true;
}

klib::Future<void> resize_ball_task(GameHandles game, BodyKey key, float radius) {
  {
    auto system = co_await game.world->lock();
    system->resize_ball(key, radius);
  }
  co_await upload_world_changes(game);
}

}  // namespace knockrow::gui
