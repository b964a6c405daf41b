#pragma once

// The curve track tool: in the Track mode a drag draws a curve on the ground (previewed as a line while it
// grows); at its end tiles are laid along the curve, each turned to follow it. A track can be laid again
// with another spacing or angle: its id, its deleted samples (`removed`) and its tiles changed by hand
// (`manual`) are kept under their sample indexes.
//
//   std::optional<TrackPlan> plan = plan_track(points, spacing, angle);     // main thread
//   shared->jobs.enqueue(lay_track_tiles_task(ctx, LayRequest{...}));       // the world and the records
//
// The job holds the world's lock while it removes and adds bodies, then the renderer's tables, then
// EditorShared's lock for the records: never two of them at once. It finds a relaid track by its id when it
// ends, so a track deleted or inserted meanwhile is never overwritten; when it cannot store its record it
// removes the bodies it added and records nothing.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec2.hpp>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_select.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/types/scene_layout.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// The drawing in progress: ground points (x, z) in drawing order.
struct CurveDrawState {
  std::vector<glm::vec2> points;
  bool dragging = false;
};

// The drawn line shown while drawing: near-duplicates dropped, then smoothed.
std::vector<glm::vec2> preview_line(std::span<const glm::vec2> points);

// A track laid out from drawn points: the points kept (`path`), the sample points (`line`) and one tile per
// sample. None when fewer than 2 points are left after dropping near-duplicates (a tap, a cluster within
// 0.01): such a drawing lays nothing. An error when the track would exceed one track's tile cap.
struct TrackPlan {
  std::vector<glm::vec2> path;
  std::vector<glm::vec2> line;
  std::vector<DominoTile> tiles;  // by sample index
};
std::expected<std::optional<TrackPlan>, TrackTilesError> plan_track(std::span<const glm::vec2> points, float spacing,
                                                                    float angle_offset);

struct LayRequest {
  TrackPlan plan;
  std::vector<BodyKey> remove;  // the relaid track's old tiles
  std::unordered_map<uint64_t, DominoTile> manual;
  std::unordered_set<uint64_t> removed;
  float spacing = 0;
  float angle_offset = 0;
  std::optional<uint32_t> replace_id;  // none: a new track
};

// Group drag: a Track-mode drag that starts on a tile of a track moves the whole track. The bodies follow
// the pointer directly; the end records one MoveGroup carrying the track's id, and the track's path, line,
// laid and manual tiles move with it (as undo and redo move them back and forth).
struct GroupDragState {
  bool dragging = false;
  glm::vec2 start_ground{0.0f};
  glm::vec2 last_ground{0.0f};
  std::vector<BodyKey> ids;        // the track's tiles, in its order
  std::vector<glm::vec2> origins;  // their ground positions when the drag started
  std::optional<uint32_t> track_id;
};
// What the pick at a drag's start found: a track tile, so the drag moves that track.
struct GroupDragStart {
  std::vector<BodyKey> ids;
  std::vector<glm::vec2> origins;
  glm::vec2 ground{0.0f};
  std::size_t track_index = 0;
  uint32_t track_id = 0;
};
// Picks the item under the drag's start; when it is a tile of a track whose tiles all still exist, calls
// `begin` (which posts to the editor) with the track's tiles and their positions.
klib::Future<void> drag_start_pick_task(SelectionContext ctx, Ray ray, glm::vec2 ground,
                                        std::function<void(GroupDragStart)> begin);
// Moves each body by `delta` (x, z), keeping its height and rotation; bodies that are gone are skipped.
klib::Future<void> group_drag_move_task(GameHandles game, std::vector<BodyKey> ids, glm::vec2 delta);

// A track the request cannot lay: shows "Operation failed" with the cap's text on the editor's window. A refused
// relay leaves the track as it was, so the panel shows that track's own spacing and angle again instead of the
// refused ones.
void refuse_track(EditorShared& shared, const LayRequest& request, TrackTilesError error);

// Removes `remove`, lays the plan's tiles (skipping `removed`, `manual` ones verbatim), stores the track
// (a new one under a fresh id, or in place of the track with `replace_id`) and records AddTrack or
// ReplaceTrack. A replaced track kept in its stored form numbered its tiles by tile-list place: the marks on
// them would name other tiles of the laid track, so they go, kept in the ReplaceTrack entry. A scene that would pass
// its tile cap lays nothing and reports the error on the editor.
klib::Future<void> lay_track_tiles_task(SelectionContext ctx, LayRequest request);

}  // namespace knockrow::gui
