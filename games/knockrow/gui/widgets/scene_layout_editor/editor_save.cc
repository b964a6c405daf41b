/*
 * Turns the world's current tiles and balls back into a scene and stores it. saved_scene works
 * only on its arguments and takes no lock. save_scene_task feeds it a copy of the editor's state
 * and the items read from the world, holds neither lock while the store writes, then notes the
 * result in the state. queue_save runs that task as a job and hands its answer to a notifier.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_save.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "games/knockrow/types/scene_id.h"
#include "games/knockrow/types/scene_layout_record.h"
#include "kgui/app_utils/error_report.h"
#include "kgui/app_utils/toast.h"
#include "klib/macros/logger.h"

namespace knockrow::gui {
namespace {

constexpr const char* kSaveLogTarget = "knockrow_lib::gui::widgets::scene_layout_editor";
constexpr uint32_t kSceneSavedText = 295;

// Where a track tile belongs: `track` is a place in the `tracks` span, not a track's id, and
// `sample` is the tile's index within that track.
struct TrackPlace {
  std::size_t track = 0;
  uint64_t sample = 0;
};

}  // namespace

// The order of the steps matters: items are sorted into free tiles, manual tiles and balls first,
// then the free tiles get their places, and only then can the stored-form tracks and the marks be
// pointed at those places.
SceneLayout saved_scene(SceneLayout scene, std::span<const TrackEdit> tracks, std::span<const WorldItem> items,
                        uint64_t now) {
  std::unordered_map<uint32_t, TrackPlace> track_tiles;  // tile body id -> its track and sample
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    for (const TrackTileEntry& e : tracks[t].tiles) track_tiles.emplace(e.key.id, TrackPlace{t, e.index});
  }

  // An ordered map, so the places follow the body ids whatever order the world lists its bodies
  // in.
  std::map<uint32_t, DominoTile> free_tiles;  // by body id
  std::vector<std::map<uint64_t, DominoTile>> manual(tracks.size());
  std::unordered_map<uint32_t, uint32_t> ball_place;
  scene.balls.clear();
  for (const WorldItem& w : items) {
    if (const auto* ball = std::get_if<DominoBall>(&w.item)) {
      ball_place.emplace(w.key.id, static_cast<uint32_t>(scene.balls.size()));
      scene.balls.push_back(*ball);
      continue;
    }
    const DominoTile& tile = std::get<DominoTile>(w.item);
    const auto place = track_tiles.find(w.key.id);
    // The test for end() must come first, as the second half reads the found place. Tiles of a
    // stored-form track join the free tiles because their track refers to them by place in that
    // list.
    if (place == track_tiles.end() || tracks[place->second.track].legacy) {
      free_tiles.emplace(w.key.id, tile);
    } else if (tracks[place->second.track].manual.contains(place->second.sample)) {
      // The tile comes from the world, not from the track's `manual` record, so the pose saved is
      // the one the body has now.
      manual[place->second.track].emplace(place->second.sample, tile);
    }  // an untouched track tile comes back from its track's path
  }

  std::unordered_map<uint32_t, uint32_t> tile_place;
  scene.tiles.clear();
  for (const auto& [id, tile] : free_tiles) {
    // The size before the push is the new place: body ids 0, 2, 6 and 7 get places 0, 1, 2 and 3.
    tile_place.emplace(id, static_cast<uint32_t>(scene.tiles.size()));
    scene.tiles.push_back(tile);
  }

  scene.curve_tracks.clear();
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const TrackEdit& edit = tracks[t];
    CurveTrackData data{.id = edit.id,
                        .path = edit.path,
                        .line = edit.line,
                        .spacing = edit.spacing,
                        .angle_offset = edit.angle_offset};
    if (edit.legacy) {
      for (const TrackTileEntry& e : edit.tiles) {
        // A tile the world no longer holds has no place and drops out of the list.
        if (const auto p = tile_place.find(e.key.id); p != tile_place.end()) data.tile_indices.push_back(p->second);
      }
      // No tile left: an empty index list would mean the track is laid from its path, whole. It is written as a
      // track laid from its path instead, every sample deleted (a path that cannot be laid has no samples to
      // list, and fails as every track with such a path does).
      if (data.tile_indices.empty()) {
        const auto generated = curve_tiles(data.path, data.spacing, data.angle_offset);
        // The samples are counted by laying the path anew, and each one is listed as deleted. When
        // the path cannot be laid, `generated` is empty and the loop ends at once.
        for (uint64_t i = 0; generated && i < generated->size(); ++i) data.removed.push_back(i);
      }
    } else {
      for (const auto& [sample, tile] : manual[t]) data.manual.push_back(CurveManualTile{sample, tile});
      data.removed.assign(edit.removed.begin(), edit.removed.end());
      // Sorted so that the stored list does not depend on the order in which `edit.removed` yields
      // its samples.
      std::ranges::sort(data.removed);
    }
    scene.curve_tracks.push_back(std::move(data));
  }

  // Where a mark's item went; none when it is gone.
  auto retarget = [&](const TriggerTarget& target) -> std::optional<TriggerTarget> {
    if (const auto* tile = std::get_if<TriggerTarget::Tile>(&target.value)) {
      // A mark's index is looked up as a body id. With free tiles 0 and 2 left, a mark on tile 2
      // is rewritten to place 1, and one on tile 1 is dropped.
      const auto p = tile_place.find(tile->index);
      if (p == tile_place.end()) return std::nullopt;
      return TriggerTarget{TriggerTarget::Tile{p->second}};
    }
    if (const auto* ball = std::get_if<TriggerTarget::Ball>(&target.value)) {
      const auto p = ball_place.find(ball->index);
      if (p == ball_place.end()) return std::nullopt;
      return TriggerTarget{TriggerTarget::Ball{p->second}};
    }
    const auto& tt = std::get<TriggerTarget::TrackTile>(target.value);
    const auto track = std::ranges::find(tracks, tt.track, &TrackEdit::id);
    if (track == tracks.end()) return std::nullopt;
    // A deleted sample's mark names nothing (and would mark whatever tile a later relay lays there).
    const auto entry = std::ranges::find(track->tiles, tt.index, &TrackTileEntry::index);
    if (entry == track->tiles.end()) return std::nullopt;
    // Saving does not renumber the samples of a track laid from its path, so its mark stays valid
    // as it is.
    if (!track->legacy) return target;
    // A stored-form track's mark names a tile-list place: the tile's new place.
    const auto p = tile_place.find(entry->key.id);
    if (p == tile_place.end()) return std::nullopt;
    return TriggerTarget{TriggerTarget::TrackTile{tt.track, p->second}};
  };
  std::vector<TriggerMark> marks;
  for (const TriggerMark& mark : scene.triggers) {
    if (std::optional<TriggerTarget> target = retarget(mark.target)) {
      // The whole mark is copied and only its target replaced, so its other fields survive, and
      // the marks keep their order.
      marks.push_back(mark);
      marks.back().target = *target;
    }
  }
  scene.triggers = std::move(marks);
  scene.modified_at = now;
  scene.accessed_at = now;
  return scene;
}

klib::Future<bool> save_scene_task(SelectionContext ctx, SceneStore store) {
  SceneLayout scene;
  std::optional<uint64_t> row;
  std::vector<TrackEdit> tracks;
  {
    // Copied within a block so the state's lock is released before the wait for the world's lock
    // below.
    const auto st = ctx.shared->state.lock();
    scene = st->scene;
    row = st->row_id;
    tracks = st->tracks;
  }
  std::vector<WorldItem> items;
  {
    auto system = co_await ctx.world->lock();
    const GameWorld& world = system->world();
    world.for_each_body([&](const BodyView& body) {
      // A body without an item state is no tile or ball to save and is passed over.
      if (auto item = world.item_state(body.key())) items.push_back(WorldItem{body.key(), std::move(*item)});
    });
  }
  // Taken once, so the stored scene and the editor's own copy carry the same time.
  const uint64_t now = unix_millis_now();
  const SceneLayout saved = saved_scene(std::move(scene), tracks, items, now);
  const GameResult<uint64_t> stored = co_await store.store_scene(row, saved);
  if (!stored) {
    const std::string text = stored.error().text();
    KLOG_ERROR(kSaveLogTarget, "The scene could not be saved: {}", text);
    // Spawned rather than awaited, so the job can answer false without waiting for the error
    // report to finish.
    klib::AppRuntime::spawn(kgui::report_error(ctx.shared->node, kgui::LcText{kOperationFailedText, {}}, text));
    co_return false;
  }
  {
    auto st = ctx.shared->state.lock();
    // Only the row and the times go back into the state. The rebuilt tiles and marks must not:
    // marks in the state are looked up by body id on each save, while those in `saved` name places
    // in the stored lists.
    st->row_id = *stored;
    st->scene.modified_at = now;
    st->scene.accessed_at = now;
    st->modified = false;
  }
  kgui::show_toast_text(ctx.shared->node, kgui::LcText{kSceneSavedText, {}});
  co_return true;
}

klib::DataNotifier<bool> queue_save(SelectionContext ctx, SceneStore store) {
  klib::DataNotifier<bool> stored;
  // Taken before `ctx` is moved into the job, since the queue is reached through it.
  std::shared_ptr<EditorShared> shared = ctx.shared;
  // The lambda captures nothing and gets everything as parameters, which are kept in the
  // coroutine's frame. Captures would live in the temporary lambda, which is gone by the time the
  // suspended job resumes.
  shared->jobs.enqueue(
      [](SelectionContext ctx, SceneStore store, klib::DataNotifier<bool> stored) -> klib::Future<void> {
        stored.set(co_await save_scene_task(std::move(ctx), std::move(store)));
      }(std::move(ctx), std::move(store), stored));
  return stored;
}

}  // namespace knockrow::gui
