#pragma once

// The editor's overlays over the 3-D scene: one line along every curve track (the selected one wider and
// orange) and a flat triangle over every tile or ball that carries a trigger mark, pointing the way it will
// fall or roll. The play view builds the same triangles for the scene it plays.
//
//   spawn_refresh_overlays(render, world, shared);   // after an edit of tracks, marks, selection or poses
//
// Both lists are rebuilt whole on each refresh; the renderer keeps the last lists it was given, so two
// refreshes running at once end with whichever reached it last. The refresh holds the world's lock only
// while it reads item states and EditorShared's lock only while it copies the tracks.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec4.hpp>

#include "games/knockrow/game_system/game_system.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/physics/game_world.h"
#include "games/knockrow/render_3d/render_manager.h"
#include "klib/task/future.h"

namespace knockrow::gui {

inline constexpr glm::vec4 kTrackLineColor{0.2f, 0.7f, 0.9f, 1.0f};  // tracks, drawing previews, the box
inline constexpr glm::vec4 kSelectedTrackColor{1.0f, 0.6f, 0.1f, 1.0f};
inline constexpr float kSelectedTrackWidth = 2.5f;
inline constexpr glm::vec4 kTriggerColor{0.85f, 0.3f, 1.0f, 1.0f};

// One line per track, in track order, over the track's sample points (an empty line for a track with none).
std::vector<CurveLine> curve_track_lines(std::span<const TrackEdit> tracks, std::optional<std::size_t> selected);

// The triangle over a marked item: a quarter of the item's size long and half of it wide, a tenth of its
// size above its top, its tip pointing the way a tile falls (its facing, or against it for a forward mark)
// or a ball rolls (the mark's ball angle). `tile_height` sizes tiles.
TriggerMarker trigger_triangle(const ItemState& item, const TriggerMark& mark, float tile_height);

// The editor's triangles: a mark whose item no longer exists (a deleted track's tile, a removed body)
// draws nothing.
std::vector<TriggerMarker> scene_trigger_markers(const SceneLayout& scene, std::span<const TrackEdit> tracks,
                                                 const GameWorld& world);

// The play view's triangles: tile and ball marks only within the played scene's explicit tiles and balls,
// track tiles through the played scene's table of track tiles (their world tile id is their place in the
// expanded tile list).
struct PlayedTargets {
  std::span<const knockrow::TrackTileEntry> track_tiles;
  std::size_t tile_count = 0;  // the scene's explicit tiles
  std::size_t ball_count = 0;
};
std::vector<TriggerMarker> trigger_marker_instances(std::span<const TriggerMark> triggers, const PlayedTargets& targets,
                                                    float tile_height, const GameWorld& world);

// Rebuilds both overlay lists and hands them to the renderer, then asks for a render of the editor.
klib::Future<void> refresh_overlays_task(RenderManager render, std::shared_ptr<SharedGameSystem> world,
                                         std::shared_ptr<EditorShared> shared);
void spawn_refresh_overlays(RenderManager render, std::shared_ptr<SharedGameSystem> world,
                            std::shared_ptr<EditorShared> shared);

}  // namespace knockrow::gui
