/*
 * Finds what lies under a ground point or a ray. The track test is plain 2D geometry over the
 * polylines handed in and takes no lock, while the item test waits for the world's lock and casts
 * the ray against item colliders.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_pick.h"

#include <algorithm>
#include <limits>

#include <glm/geometric.hpp>

namespace knockrow::gui {
namespace {

constexpr float kNearTrack = 0.1f;

float distance_to_line(const std::vector<glm::vec2>& line, glm::vec2 g) {
  if (line.size() < 2) return std::numeric_limits<float>::max();
  float best = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const glm::vec2 a = line[i], ab = line[i + 1] - line[i];
    const float length2 = glm::dot(ab, ab);
    // Projects g on the segment and clamps to its ends: for a segment from (0, 0) to (1, 0) and g
    // = (-0.08, 0), the factor -0.08 becomes 0 and the distance is 0.08. A segment of almost no
    // length counts as its start point, which avoids a division by zero.
    const glm::vec2 nearest = length2 > 1e-9f ? a + std::clamp(glm::dot(g - a, ab) / length2, 0.0f, 1.0f) * ab : a;
    best = std::min(best, glm::distance(g, nearest));
  }
  return best;
}

}  // namespace

std::optional<std::size_t> nearby_track(std::span<const TrackEdit> tracks, glm::vec2 ground) {
  std::optional<std::size_t> found;
  float best = kNearTrack;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const float d = distance_to_line(tracks[i].line, ground);
    // With <= a distance of exactly kNearTrack is accepted and a later equal track replaces the
    // earlier one. A line of fewer than two points has the largest float as its distance and never
    // gets here.
    if (d <= best) {
      best = d;
      found = i;
    }
  }
  return found;
}

klib::Future<std::optional<BodyKey>> pick_item(std::shared_ptr<SharedGameSystem> world, Ray ray) {
  auto system = co_await world->lock();
  const std::optional<RayHit> hit = system->world().cast_ray(ray, is_item_collider);
  if (!hit) co_return std::nullopt;
  co_return BodyKey{hit->kind, hit->id};
}

}  // namespace knockrow::gui
