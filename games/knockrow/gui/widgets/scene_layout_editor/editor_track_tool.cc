/*
 * Plans a track from drawn ground points, lays or relays its tiles in the world, and moves a whole
 * track during a drag. plan_track needs only the points; lay_track_tiles_task then checks the tile
 * cap and swaps the bodies under the world's lock, uploads them, and has store_track write the
 * record and its history entry under the editor's lock. Since the locks are taken one after
 * another, tracks and bodies can vanish in between, so they are looked up again by id or key.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_track_tool.h"

#include <algorithm>
#include <utility>

#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_pick.h"
#include "games/spline_2d/path.h"
#include "kgui/app_utils/error_report.h"

namespace knockrow::gui {
namespace {

std::size_t tile_bodies(const GameWorld& world) {
  std::size_t n = 0;
  world.for_each_body([&](const BodyView& body) { n += body.key().kind == BodyKind::Tile ? 1 : 0; });
  return n;
}

// Removes the marks on the track's tiles from the scene; answers them.
std::vector<TriggerMark> take_track_marks(SceneLayout& scene, uint32_t track_id) {
  std::vector<TriggerMark> taken;
  // The predicate copies a match out just before erase_if drops it. Marks on balls, free tiles and
  // other tracks answer false and stay.
  std::erase_if(scene.triggers, [&](const TriggerMark& m) {
    const auto* tt = std::get_if<TriggerTarget::TrackTile>(&m.target.value);
    if (!tt || tt->track != track_id) return false;
    taken.push_back(m);
    return true;
  });
  return taken;
}

// Stores the laid track under EditorShared's lock and records it; false when a relaid track is gone.
bool store_track(EditorShared& shared, LayRequest& r, std::vector<TrackTileEntry> tiles) {
  auto st = shared.state.lock();
  // From here on the request's path, line, manual and removed are moved-from, even when false is
  // returned, so the caller must not read them again.
  TrackEdit track{.path = std::move(r.plan.path),
                  .line = std::move(r.plan.line),
                  .tiles = std::move(tiles),
                  .manual = std::move(r.manual),
                  .removed = std::move(r.removed),
                  .spacing = r.spacing,
                  .angle_offset = r.angle_offset};
  if (r.replace_id) {
    const auto it = std::ranges::find(st->tracks, *r.replace_id, &TrackEdit::id);
    if (it == st->tracks.end()) return false;
    track.id = *r.replace_id;
    // Taken under the same lock as the replacement, so the history entry names the slot the track
    // holds now.
    const auto index = static_cast<std::size_t>(it - st->tracks.begin());
    // The new track is copied into the slot, not moved, because the history entry needs it too.
    TrackEdit old = std::exchange(*it, track);
    std::vector<TriggerMark> dropped;
    // Must run while `old` still holds its id, before it is moved into the entry. Marks on other
    // tracks go by sample index, which a relay keeps, so they stay.
    if (old.legacy) dropped = take_track_marks(st->scene, old.id);
    st->history.push(EditEntry{EditEntry::ReplaceTrack{std::move(old), std::move(track), index, std::move(dropped)}});
  } else {
    track.id = st->scene.take_next_track_id();
    st->tracks.push_back(track);
    // Comes after the push_back, so size() - 1 is the new track's own place: with two tracks
    // before, it is 2.
    st->history.push(EditEntry{EditEntry::AddTrack{std::move(track), st->tracks.size() - 1}});
  }
  st->modified = true;
  return true;
}

}  // namespace

void refuse_track(EditorShared& shared, const LayRequest& request, TrackTilesError error) {
  klib::AppRuntime::spawn(kgui::report_error(shared.node, kgui::LcText{kOperationFailedText, {}},
                                             std::string(track_tiles_error_text(error))));
  if (request.replace_id) publish_track_params(shared);
}

std::vector<glm::vec2> preview_line(std::span<const glm::vec2> points) {
  // Dropping near-duplicates edits the vector in place, so the caller's points are copied first.
  std::vector<glm::vec2> kept(points.begin(), points.end());
  spline_2d::dedup_path_points(kept);
  return spline_2d::smooth_path(kept);
}

std::expected<std::optional<TrackPlan>, TrackTilesError> plan_track(std::span<const glm::vec2> points, float spacing,
                                                                    float angle_offset) {
  TrackPlan plan;
  // The plan keeps the drawing without its near-duplicates but not smoothed, unlike what
  // preview_line returns.
  plan.path.assign(points.begin(), points.end());
  spline_2d::dedup_path_points(plan.path);
  // One sample from one point would be a lone tile: a tap is no track.
  if (plan.path.size() < 2) return std::nullopt;
  auto tiles = curve_tiles(plan.path, spacing, angle_offset);
  if (!tiles) return std::unexpected(tiles.error());
  plan.tiles = std::move(*tiles);
  plan.line.reserve(plan.tiles.size());
  for (const DominoTile& t : plan.tiles) plan.line.push_back(t.pos_xz);
  return plan;
}

klib::Future<void> drag_start_pick_task(SelectionContext ctx, Ray ray, glm::vec2 ground,
                                        std::function<void(GroupDragStart)> begin) {
  const std::optional<BodyKey> hit = co_await pick_item(ctx.world, ray);
  if (!hit) co_return;
  GroupDragStart start;
  start.ground = ground;
  {
    // This guard ends with the block, before the world's lock is awaited; the keys are copied out
    // because the track may change after that.
    const auto st = ctx.shared->state.lock();
    const auto track = std::ranges::find_if(st->tracks, [&](const TrackEdit& t) {
      return std::ranges::any_of(t.tiles, [&](const TrackTileEntry& e) { return e.key == *hit; });
    });
    if (track == st->tracks.end()) co_return;  // a free tile or a ball: the drag draws
    // The index holds only for the list as it is under this lock; the id still names the track if
    // the list shifts.
    start.track_index = static_cast<std::size_t>(track - st->tracks.begin());
    start.track_id = track->id;
    for (const TrackTileEntry& e : track->tiles) start.ids.push_back(e.key);
  }
  {
    auto system = co_await ctx.world->lock();
    for (const BodyKey key : start.ids) {
      const std::optional<ItemState> item = system->world().item_state(key);
      // One missing tile calls off the whole drag, so origins[i] belongs to ids[i] whenever
      // `begin` is called.
      if (!item) co_return;
      start.origins.push_back(std::visit([](const auto& i) { return i.pos_xz; }, *item));
    }
  }
  begin(std::move(start));
}

klib::Future<void> group_drag_move_task(GameHandles game, std::vector<BodyKey> ids, glm::vec2 delta) {
  {
    auto system = co_await game.world->lock();
    for (const BodyKey key : ids) {
      const std::optional<BodyView> body = system->world().body_of(key);
      if (!body) continue;
      BodyPose pose = body->pose();
      // The delta's y is ground z: (0.1, -0.2) adds 0.1 to x and -0.2 to z. It adds to the present
      // pose, so a caller passes the step since the last move, not the total since the start.
      pose.translation += glm::vec3(delta.x, 0.0f, delta.y);
      system->set_item_pose(key, pose);
    }
  }
  co_await upload_world_changes(game);
}

klib::Future<void> lay_track_tiles_task(SelectionContext ctx, LayRequest r) {
  std::vector<TrackTileEntry> laid;
  bool too_large = false;
  {
    auto system = co_await ctx.world->lock();
    std::size_t kept = 0;
    // Counted index by index because `removed` may hold indexes past the end of this plan: 3
    // samples with {1, 9} removed keep 2 tiles, not 1.
    for (uint64_t i = 0; i < r.plan.tiles.size(); ++i) kept += r.removed.contains(i) ? 0 : 1;
    std::size_t leaving = 0;
    // Tiles already gone are not in the world's count, so subtracting them too would make the
    // total too small or wrap it below zero.
    for (const BodyKey k : r.remove) leaving += system->world().body_of(k) ? 1 : 0;
    // With 100 tiles in the scene, 20 leaving and 30 kept, 110 is held against the cap; a total
    // equal to the cap still passes. The check precedes the first removal, so a refusal leaves the
    // world untouched.
    too_large = tile_bodies(system->world()) - leaving + kept > kMaxExpandedTiles;
    if (!too_large) {
      for (const BodyKey k : r.remove) system->remove_body(k);
      for (uint64_t i = 0; i < r.plan.tiles.size(); ++i) {
        if (r.removed.contains(i)) continue;
        const auto manual = r.manual.find(i);
        // A removed index wins over a manual one. Manual tiles past the plan's end are not laid
        // but stay in the stored record.
        const DominoTile tile = manual != r.manual.end() ? manual->second : r.plan.tiles[i];
        laid.push_back(TrackTileEntry{system->add_tile(tile), i, tile});
      }
    }
  }
  if (too_large) {
    refuse_track(*ctx.shared, r, TrackTilesError::SceneTooLarge);
  } else {
    co_await upload_world_changes(ctx.game);
    // `laid` is moved into the record, and the failure branch still needs the keys of the new
    // bodies.
    const std::vector<TrackTileEntry> added = laid;
    if (!store_track(*ctx.shared, r, std::move(laid))) {
      // The relaid track was deleted meanwhile: its new tiles would be orphans, saved as loose tiles.
      {
        auto system = co_await ctx.world->lock();
        for (const TrackTileEntry& t : added) system->remove_body(t.key);
      }
      co_await upload_world_changes(ctx.game);
    }
  }
  spawn_refresh_overlays(ctx.render, ctx.world, ctx.shared);
  ctx.shared->node.schedule_render();
}

}  // namespace knockrow::gui
