/*
 * Prepares a stored or new scene for editing and fills the editor's shared state from it. Opening
 * assigns track ids, then builds one record per track, either by laying tiles from the path or by
 * pointing at tiles already in the list. Laid tiles go to the end of that list, so their body keys
 * depend on the order of the tracks.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"

#include <utility>

#include "klib/macros/logger.h"

namespace knockrow::gui {
namespace {

constexpr const char* kTrackLogTarget = "knockrow_lib::gui::widgets::scene_layout_editor";

// Lays a track from its path: removed samples get no tile, manual samples keep their stored pose. The
// tiles are appended to `scene.tiles`; their keys are their places there, which are the body keys of the
// world built from the scene.
void lay_track(const CurveTrackData& data, std::size_t position, SceneLayout& scene, TrackEdit& edit) {
  for (const CurveManualTile& m : data.manual) edit.manual.insert_or_assign(m.index, m.tile);
  edit.removed.insert(data.removed.begin(), data.removed.end());
  auto generated = curve_tiles(data.path, data.spacing, data.angle_offset);
  std::optional<TrackTilesError> error;
  if (!generated) {
    error = generated.error();
  } else if (generated->size() > kMaxExpandedTiles - std::min(kMaxExpandedTiles, scene.tiles.size())) {
    error = TrackTilesError::SceneTooLarge;
  }
  if (error) {
    KLOG_ERROR(kTrackLogTarget, "Curve track {} (id {}) opens with no tiles: {}", position, data.id,
               track_tiles_error_text(*error));
    return;
  }
  for (uint64_t j = 0; j < generated->size(); ++j) {
    if (edit.removed.contains(j)) continue;
    const auto manual = edit.manual.find(j);
    const DominoTile tile = manual != edit.manual.end() ? manual->second : (*generated)[j];
    // Keyed before the append, so the list's size is the place this tile is about to take.
    edit.tiles.push_back({BodyKey::tile(static_cast<uint32_t>(scene.tiles.size())), j, tile});
    scene.tiles.push_back(tile);
  }
}

}  // namespace

OpenedScene open_editor_scene(std::optional<EditorSource> source) {
  OpenedScene out;
  if (source) {
    out.row = source->row;
    out.scene = std::move(source->scene);
  } else {
    out.scene = SceneLayout::create();
    out.scene.tiles.push_back(DominoTile{});
  }
  SceneLayout& scene = out.scene;
  // Runs before the loop, which copies each id into its record.
  scene.assign_track_ids();
  for (std::size_t t = 0; t < scene.curve_tracks.size(); ++t) {
    const CurveTrackData& data = scene.curve_tracks[t];
    TrackEdit edit{.path = data.path,
                   .line = data.line,
                   .id = data.id,
                   .spacing = data.spacing,
                   .angle_offset = data.angle_offset};
    // Stored indexes are used when there are some and no manual tiles; otherwise the path is laid
    // again.
    if (data.tile_indices.empty() || !data.manual.empty()) {
      lay_track(data, t, scene, edit);
    } else {
      edit.legacy = true;
      for (uint64_t i : data.tile_indices) {
        // Here `i` is a place in the scene's list, and one past its end is dropped.
        if (i < scene.tiles.size()) edit.tiles.push_back({BodyKey::tile(static_cast<uint32_t>(i)), i, scene.tiles[i]});
      }
    }
    out.tracks.push_back(std::move(edit));
  }
  return out;
}

EditorShared::EditorShared(OpenedScene opened, kgui::UiNode node) : node(std::move(node)) {
  auto st = state.lock();
  st->row_id = opened.row;
  // These values are read before `opened.scene` is moved from below.
  st->ball_size = opened.scene.ball_radius;
  st->track_spacing = opened.scene.curve_spacing;
  st->track_angle = opened.scene.curve_angle_offset;
  st->scene = std::move(opened.scene);
  st->tracks = std::move(opened.tracks);
}

void EditorShared::rename_scene(std::string_view name) {
  auto st = state.lock();
  st->scene.name = std::string(name);
  st->modified = true;
}

}  // namespace knockrow::gui
