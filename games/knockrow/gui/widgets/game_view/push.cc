/*
 * Turns a press on the view, given as a ray and a hold time, into a push on the ball or tile the
 * ray meets first. The three coroutines each lock the shared world, cast the ray against item
 * colliders and act on that one hit. The push and the aim line take their direction from the same
 * function, so the line shows where the ball would be sent.
 */
#include "games/knockrow/gui/widgets/game_view/push.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace knockrow::gui {
namespace {

struct BallHit {
  uint32_t id = 0;
  glm::vec3 centre{0.0f};
  glm::vec3 point{0.0f};
};

// The ball the ray hits first, if it hits a ball before any tile. The caller holds the world's lock.
std::optional<BallHit> ball_under(const GameWorld& world, const Ray& ray, const std::optional<RayHit>& hit) {
  // A tile in front of a ball hides it, since only the nearest hit is considered.
  if (!hit || hit->kind != BodyKind::Ball) return std::nullopt;
  const std::optional<BodyView> body = world.body_of(BodyKey::ball(hit->id));
  if (!body) return std::nullopt;
  return BallHit{hit->id, body->pose().translation, ray.origin + hit->distance * ray.direction};
}

}  // namespace

float charge_of(std::chrono::steady_clock::duration held) {
  const float seconds = std::chrono::duration<float>(held).count();
  return std::clamp(seconds / kFullChargeSeconds, 0.0f, 1.0f);
}

// Runs from 0.55 for a tap to 1.5 at full charge; half a charge gives 1.025.
float push_strength(float charge) { return charge * 0.95f + 0.55f; }

glm::vec2 camera_forward(float yaw) { return {std::sin(yaw), -std::cos(yaw)}; }

// Ground direction as (x, z), not normalized. Near the ball's top or bottom, where the flat part
// of v is under 15% of its length, the ray's own heading is used, or forward if the ray is almost
// vertical. A zero v returns zero.
glm::vec2 push_direction(glm::vec3 v, glm::vec3 ray_direction, glm::vec2 forward) {
  const glm::vec2 flat{v.x, v.z};
  if (!(glm::length(v) * 0.15f > glm::length(flat))) return flat;
  const glm::vec2 ray_flat{ray_direction.x, ray_direction.z};
  if (std::fabs(ray_direction.y) * 0.05f > glm::length(ray_flat)) return forward;
  return ray_flat;
}

klib::Future<bool> push_body(std::shared_ptr<SharedGameSystem> world, Ray ray, glm::vec2 forward, float strength) {
  // Held to the end, so the hit still matches the bodies when the push is applied.
  auto system = co_await world->lock();
  GameWorld& w = system->world();
  const std::optional<RayHit> hit = w.cast_ray(ray, is_item_collider);
  if (!hit) co_return false;
  if (const std::optional<BallHit> ball = ball_under(w, ray, hit)) {
    const glm::vec2 d = push_direction(ball->centre - ball->point, ray.direction, forward);
    (void)w.push_ball(ball->id, glm::vec3{d.x, 0.0f, d.y}, strength);
  } else if (hit->kind == BodyKind::Tile) {
    const BodyKey key = BodyKey::tile(hit->id);
    w.topple_tile(key, w.is_in_front(key, ray.direction.x, ray.direction.z) == 1);
  }
  co_return true;
}

klib::Future<std::optional<AimLine>> aim_line(std::shared_ptr<SharedGameSystem> world, Ray ray, glm::vec2 forward) {
  auto system = co_await world->lock();
  const GameWorld& w = system->world();
  const std::optional<BallHit> ball = ball_under(w, ray, w.cast_ray(ray, is_item_collider));
  if (!ball) co_return std::nullopt;
  const glm::vec2 d = push_direction(ball->centre - ball->point, ray.direction, forward);
  const float length = glm::length(d);
  // Dividing by a zero length would give NaN.
  if (!(length > 0.0f)) co_return std::nullopt;
  const glm::vec2 from{ball->centre.x, ball->centre.z};
  co_return AimLine{from, from + kAimLineLength * (d / length)};
}

klib::Future<std::optional<glm::vec2>> press_marker_point(std::shared_ptr<SharedGameSystem> world, Ray ray) {
  auto system = co_await world->lock();
  const GameWorld& w = system->world();
  const std::optional<BallHit> ball = ball_under(w, ray, w.cast_ray(ray, is_item_collider));
  if (!ball || !w.item_state(BodyKey::ball(ball->id))) co_return std::nullopt;
  co_return glm::vec2{ball->centre.x, ball->centre.z};
}

}  // namespace knockrow::gui
