/*
 * Turns the editor's tracks and trigger marks into lines and triangles for the renderer. A mark is
 * first resolved to a body key, by editor_target for the edited scene or played_target for a
 * played one; markers_of then reads that body's current state and trigger_triangle shapes the
 * marker. refresh_overlays_task copies the editor state, reads the world and hands over both
 * lists.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"

#include <cmath>
#include <utility>

#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

// The world item a mark of the edited scene stands for: explicit tiles and balls keep their place as id,
// track tiles are looked up among the laid tiles of the track with the mark's id.
std::optional<BodyKey> editor_target(const TriggerTarget& target, std::span<const TrackEdit> tracks) {
  if (const auto* t = std::get_if<TriggerTarget::Tile>(&target.value)) return BodyKey::tile(t->index);
  if (const auto* b = std::get_if<TriggerTarget::Ball>(&target.value)) return BodyKey::ball(b->index);
  const auto& tt = std::get<TriggerTarget::TrackTile>(target.value);
  for (const TrackEdit& track : tracks) {
    if (track.id != tt.track) continue;
    for (const TrackTileEntry& entry : track.tiles) {
      if (entry.index == tt.index) return entry.key;
    }
    // The first track with the id decides; a sample it no longer lays has no target.
    return std::nullopt;
  }
  return std::nullopt;
}

// Resolves a mark for a played scene, where explicit tiles come first in the world and track tiles
// are found through the table.
std::optional<BodyKey> played_target(const TriggerTarget& target, const PlayedTargets& played) {
  if (const auto* t = std::get_if<TriggerTarget::Tile>(&target.value)) {
    // The bound matters because larger ids can belong to track tiles: with two explicit tiles,
    // Tile{2} resolves to nothing even if world tile 2 exists.
    if (t->index < played.tile_count) return BodyKey::tile(t->index);
    return std::nullopt;
  }
  if (const auto* b = std::get_if<TriggerTarget::Ball>(&target.value)) {
    if (b->index < played.ball_count) return BodyKey::ball(b->index);
    return std::nullopt;
  }
  const auto& tt = std::get<TriggerTarget::TrackTile>(target.value);
  for (const knockrow::TrackTileEntry& entry : played.track_tiles) {
    if (entry.track_id == tt.track && entry.track_tile_index == tt.index) {
      return BodyKey::tile(static_cast<uint32_t>(entry.tile_index));
    }
  }
  return std::nullopt;
}

// Builds the markers in mark order, leaving out a mark whose target does not resolve or whose body
// is gone. The result can therefore be shorter than `triggers`, and positions in the two lists
// need not match.
template <class Resolve>
std::vector<TriggerMarker> markers_of(std::span<const TriggerMark> triggers, float tile_height, const GameWorld& world,
                                      Resolve&& resolve) {
  std::vector<TriggerMarker> out;
  for (const TriggerMark& mark : triggers) {
    const std::optional<BodyKey> key = resolve(mark.target);
    if (!key) continue;
    const std::optional<ItemState> item = world.item_state(*key);
    if (!item) continue;
    out.push_back(trigger_triangle(*item, mark, tile_height));
  }
  return out;
}

}  // namespace

std::vector<CurveLine> curve_track_lines(std::span<const TrackEdit> tracks, std::optional<std::size_t> selected) {
  std::vector<CurveLine> lines;
  lines.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // An empty `selected` equals no index, so without a selection every line gets the plain colour
    // and width.
    const bool is_selected = selected == i;
    lines.push_back(CurveLine{tracks[i].line, is_selected ? kSelectedTrackColor : kTrackLineColor,
                              is_selected ? kSelectedTrackWidth : 1.0f});
  }
  return lines;
}

// Works out position, size and direction per kind of item, then builds the corners the same way
// for both. For a tile at (1, 2) with height 0, direction 0, tile_height 0.05 and a backward mark,
// the centre is (1, 0.055, 2), the tip is at z 2.00625 and the base corners are at x 0.9875 and
// 1.0125, z 1.99375.
TriggerMarker trigger_triangle(const ItemState& item, const TriggerMark& mark, float tile_height) {
  glm::vec2 pos;
  float size = 0;
  float top = 0;
  glm::vec2 dir;  // (x, z)
  if (const auto* tile = std::get_if<DominoTile>(&item)) {
    pos = tile->pos_xz;
    size = tile_height;
    top = tile->height + size;
    // Direction 0 points to +z and a quarter turn to +x, hence sine for x and cosine for z.
    dir = {std::sin(tile->direction), std::cos(tile->direction)};
    if (mark.forward) dir = -dir;
  } else {
    const auto& ball = std::get<DominoBall>(item);
    pos = ball.pos_xz;
    // A ball's size is its diameter, so `height` counts from its lowest point, as it does for a
    // tile.
    size = 2.0f * ball.radius;
    top = ball.height + size;
    const float angle = mark.ball_angle.value_or(0.0f);
    dir = {std::sin(angle), std::cos(angle)};
  }
  // The 2-D y of a position is the world's z; the world's y is up.
  const glm::vec3 p{pos.x, top + 0.1f * size, pos.y};
  const glm::vec3 d{dir.x, 0.0f, dir.y};
  // `d` turned a quarter in the horizontal plane, so the base lies square to the pointing
  // direction.
  const glm::vec3 side{-dir.y, 0.0f, dir.x};
  const float half_length = size / 8.0f;
  const float half_width = size / 4.0f;
  return TriggerMarker{
      kTriggerColor,
      {p + half_length * d, p - half_length * d + half_width * side, p - half_length * d - half_width * side}};
}

std::vector<TriggerMarker> scene_trigger_markers(const SceneLayout& scene, std::span<const TrackEdit> tracks,
                                                 const GameWorld& world) {
  return markers_of(scene.triggers, scene.tile_size.y, world,
                    [&](const TriggerTarget& target) { return editor_target(target, tracks); });
}

std::vector<TriggerMarker> trigger_marker_instances(std::span<const TriggerMark> triggers, const PlayedTargets& targets,
                                                    float tile_height, const GameWorld& world) {
  return markers_of(triggers, tile_height, world,
                    [&](const TriggerTarget& target) { return played_target(target, targets); });
}

klib::Future<void> refresh_overlays_task(RenderManager render, std::shared_ptr<SharedGameSystem> world,
                                         std::shared_ptr<EditorShared> shared) {
  // Only the fields scene_trigger_markers reads are copied from the scene, not its item lists.
  SceneLayout scene;
  std::vector<TrackEdit> tracks;
  std::optional<std::size_t> selected;
  {
    const auto st = shared->state.lock();
    scene.triggers = st->scene.triggers;
    scene.tile_size = st->scene.tile_size;
    tracks = st->tracks;
    selected = st->selected_track;
  }
  std::vector<TriggerMarker> markers;
  {
    // The editor state is unlocked by now, so the wait for the world does not block it; the tracks
    // used below are the copy taken above.
    auto system = co_await world->lock();
    markers = scene_trigger_markers(scene, tracks, system->world());
  }
  const std::vector<CurveLine> lines = curve_track_lines(tracks, selected);
  render.set_curve_lines(lines);
  render.set_trigger_markers(markers);
  shared->node.schedule_render();
}

void spawn_refresh_overlays(RenderManager render, std::shared_ptr<SharedGameSystem> world,
                            std::shared_ptr<EditorShared> shared) {
  klib::AppRuntime::spawn(refresh_overlays_task(std::move(render), std::move(world), std::move(shared)));
}

}  // namespace knockrow::gui
