#pragma once

// The editor's selections and the colours that show them. At most one selection is in force: a single tile
// or ball (drawn in the highlight colour, its prior colour kept to give back), a multi-selection from a box
// drag (highlighted), or one whole curve track (its line drawn wide and orange by the overlays).
//
//   TapSelection pick = tap_selection(st->tracks, near_track, hit);   // what a long tap selects
//   shared->jobs.enqueue(select_task(ctx, std::move(old_multi), BodyKey::tile(3)));
//
// The jobs run through the editor's job queue, so two selections apply in the order they were started; each
// swaps the selection under EditorShared's lock and recolours from what it swapped out. A job takes the
// world's lock and the edit handle's lock one after the other, never both, and never EditorShared's lock
// across either.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "games/knockrow/game_system/game_system.h"
#include "games/knockrow/game_system/play_loop.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/render_3d/render_manager.h"
#include "klib/task/future.h"

namespace knockrow::gui {

inline constexpr glm::vec4 kHighlightColor{1.0f, 0.6470588f, 0.0f, 1.0f};

// The renderer's key of a world item.
inline InstanceKey instance_key(BodyKey key) { return InstanceKey{static_cast<uint32_t>(key.kind), key.id}; }

// What a long tap selects: an item, a whole track, or (neither) nothing, which clears every selection.
// A tile of the nearby track selects that tile; a tile of another track selects the nearby track.
struct TapSelection {
  std::optional<BodyKey> item;
  std::optional<std::size_t> track;
  friend bool operator==(const TapSelection&, const TapSelection&) = default;
};
TapSelection tap_selection(std::span<const TrackEdit> tracks, std::optional<std::size_t> nearby,
                           std::optional<BodyKey> hit);

// A box on the ground, bounds included.
struct GroundRect {
  glm::vec2 min{0.0f};  // (x, z)
  glm::vec2 max{0.0f};
  friend bool operator==(const GroundRect&, const GroundRect&) = default;
};
// The ground point (x, z) on y = 0 under a view point; none when the ray misses the ground.
std::optional<glm::vec2> ground_point(const RenderManager& render, glm::vec2 at);
// The box between the ground points (y = 0) under two view points; none when either ray misses the ground.
std::optional<GroundRect> ground_rect(const RenderManager& render, glm::vec2 a, glm::vec2 b);
// The box's closed outline: five points, the first repeated last.
std::vector<glm::vec2> rect_outline(const GroundRect& rect);

// The balls (Ball mode) or tiles (other modes) standing in the box, in the world's body order.
std::vector<BodyKey> keys_in_rect(const GameWorld& world, const GroundRect& rect, EditMode mode);
// The one track with tiles all of which are among `keys`; none when no track or several are.
std::optional<std::size_t> whole_track_of(std::span<const TrackEdit> tracks, std::span<const BodyKey> keys);

// Stores the selected track's spacing and angle (the scene's values for new tracks when none is selected)
// as the panel's track values and tells the panel.
void publish_track_params(EditorShared& shared);

// What the selection and track jobs reach.
struct SelectionContext {
  std::shared_ptr<SharedGameSystem> world;
  RenderManager render;
  std::shared_ptr<EditorShared> shared;
  GameHandles game;  // the world's render queue and the renderer's edit handle
};

// Makes `key` the single selection (none: clears it): the edit mode and the panel's direction or ball size
// follow the item; the previous single item gets its prior colour back, `old_multi` turns plain.
klib::Future<void> select_task(SelectionContext ctx, std::vector<BodyKey> old_multi, std::optional<BodyKey> key);
// Gives each item its colour (none: plain); items without an instance are skipped.
klib::Future<void> recolor_items_task(SelectionContext ctx, std::vector<ItemColor> colors);
// Selects what the box covers: one whole track as the track, else the items as a highlighted multi-selection.
klib::Future<void> box_select_task(SelectionContext ctx, GroundRect rect, EditMode mode);

}  // namespace knockrow::gui
