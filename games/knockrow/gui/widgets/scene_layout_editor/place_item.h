#pragma once

// Placing one tile or ball where the player tapped: on the height-layer plane, or with Auto Height on top of
// the tile the ray hits, snapped to the grid, refused with a toast when the spot is taken, recorded in the
// history.
//
//   PlacementRequest r = placement_request(state, game.shared_handles(), ray);   // under EditorShared's lock
//   shared->jobs.enqueue(place_item_task(shared, std::move(r)));

#include <memory>

#include <glm/vec2.hpp>

#include "games/knockrow/game_system/play_loop.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/physics/ray.h"
#include "klib/task/future.h"

namespace knockrow::gui {

struct PlacementRequest {
  bool use_plane = true;  // false with Auto Height
  float plane_height = 0;
  GameHandles game;
  Ray ray;
  glm::vec2 half_size{0.0f};  // half the tile's width and height
  float half_thickness = 0;
  float cell = 0;  // the snap cell: the smaller of the tile's width and thickness
  float ball_radius = 0;
  float direction = 0;
  bool snap = true;
  bool is_ball = false;
};

// The request for the editor's current settings.
PlacementRequest placement_request(const EditorState& st, GameHandles game, const Ray& ray);

// `v` on the grid of `cell`, halves rounded away from zero.
float snap_to_cell(float v, float cell);

klib::Future<void> place_item_task(std::shared_ptr<EditorShared> shared, PlacementRequest request);

}  // namespace knockrow::gui
