#pragma once

// The play view's push: what a press does to the item under it, and the aim line shown over a hovered ball.
//
//   float s = push_strength(charge_of(held));                          // 0.55 m/s for a tap, 1.5 at full charge
//   bool hit = co_await push_body(world, ray, forward, s);             // under the world's lock
//   std::optional<AimLine> line = co_await aim_line(world, ray, forward);
//
// All directions are horizontal (ground x, z). `forward` is the camera's horizontal forward direction
// (sin yaw, -cos yaw).

#include <chrono>
#include <memory>
#include <optional>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "games/knockrow/game_system/game_system.h"
#include "games/knockrow/physics/ray.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// A press held this long gives the full charge.
inline constexpr float kFullChargeSeconds = 0.7f;
inline constexpr float kAimLineLength = 0.5f;

// min(1, held / 0.7 s); 0 for a negative time.
float charge_of(std::chrono::steady_clock::duration held);
// The push speed in m/s for a charge in [0, 1]: 0.55 for a tap, 1.5 at full charge.
float push_strength(float charge);

// The camera's horizontal forward direction for a yaw.
glm::vec2 camera_forward(float yaw);

// Where a push from `v` (ball centre minus hit point) sends a ball: along (v.x, v.z), unless the ball was hit
// near its top or bottom, then along the ray's (x, z), or the camera's forward when the ray is nearly vertical.
// Not normalised.
glm::vec2 push_direction(glm::vec3 v, glm::vec3 ray_direction, glm::vec2 forward);

// Pushes the first tile or ball on the ray: a ball rolls off at `strength` along push_direction, a tile
// topples away from the ray. Whether something was hit.
klib::Future<bool> push_body(std::shared_ptr<SharedGameSystem> world, Ray ray, glm::vec2 forward, float strength);

struct AimLine {
  glm::vec2 from{0.0f};
  glm::vec2 to{0.0f};
  friend bool operator==(const AimLine&, const AimLine&) = default;
};
// The line a push would send the ball under the ray along (0.5 m from its centre); none when the ray
// meets no ball.
klib::Future<std::optional<AimLine>> aim_line(std::shared_ptr<SharedGameSystem> world, Ray ray, glm::vec2 forward);

// The ground position (x, z) of the ball under the ray, where the charge marker shows; none otherwise.
klib::Future<std::optional<glm::vec2>> press_marker_point(std::shared_ptr<SharedGameSystem> world, Ray ray);

}  // namespace knockrow::gui
