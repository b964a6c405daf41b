#pragma once

// What a long tap points at: the curve track whose line passes near the tap's ground point, and the item
// under the pointer.
//
//   std::optional<std::size_t> track = nearby_track(st->tracks, ground);
//   std::optional<BodyKey> hit = co_await pick_item(world, ray);

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include <glm/vec2.hpp>

#include "games/knockrow/game_system/game_system.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// The track whose line comes within 0.1 of `ground` (x, z), the nearest one; on a tie the later track.
std::optional<std::size_t> nearby_track(std::span<const TrackEdit> tracks, glm::vec2 ground);

// The tile or ball the ray hits first; none when it hits neither.
klib::Future<std::optional<BodyKey>> pick_item(std::shared_ptr<SharedGameSystem> world, Ray ray);

}  // namespace knockrow::gui
