#include "games/play_base/render_utils/camera.h"

#include <cmath>

#include <glm/matrix.hpp>

namespace play_base {

namespace {

// 1 / tan(fovy / 2).
constexpr float kFocal = 2.4142134f;
// The depth terms of a far plane at 1,000,000 with the near plane 0.05: the f32 one unit in the last
// place below -1 and the f32 two units beyond -0.05.
constexpr float kDepthScale = -1.0000001f;
constexpr float kDepthOffset = -0.050000008f;

// Rays more nearly parallel to the plane than this miss it.
constexpr float kMinRayRise = 1e-5f;

float dot3(glm::vec3 a, glm::vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

CameraMatrices camera_matrices(glm::vec3 position, float yaw, float pitch, float aspect) {
  const float sy = std::sin(yaw);
  const float cy = std::cos(yaw);
  const float sp = std::sin(pitch);
  const float cp = std::cos(pitch);
  const glm::vec3 forward(sy * cp, -sp, -cy * cp);
  const glm::vec3 right(cy, 0.0f, sy);
  const glm::vec3 up(sy * sp, cp, -cy * sp);  // right x forward

  // World to camera: rows (right, -right.p), (up, -up.p), (-forward, forward.p), (0, 0, 0, 1).
  glm::mat4 view(1.0f);
  for (int c = 0; c < 3; ++c) {
    view[c][0] = right[c];
    view[c][1] = up[c];
    view[c][2] = -forward[c];
  }
  view[3] = glm::vec4(-dot3(right, position), -dot3(up, position), dot3(forward, position), 1.0f);

  glm::mat4 proj(0.0f);
  proj[0][0] = kFocal / aspect;
  proj[1][1] = kFocal;
  proj[2][2] = kDepthScale;
  proj[2][3] = -1.0f;
  proj[3][2] = kDepthOffset;

  const glm::mat4 view_proj = proj * view;
  return {view_proj, glm::inverse(view_proj), kCameraFovy, aspect, kCameraNear, position};
}

std::optional<glm::vec2> ray_hit_y_plane(glm::vec3 origin, glm::vec3 direction, float h) {
  if (std::fabs(direction.y) < kMinRayRise) return std::nullopt;
  const float t = (h - origin.y) / direction.y;
  if (!(t > 0.0f && std::isfinite(t))) return std::nullopt;
  const glm::vec2 hit(origin.x + t * direction.x, origin.z + t * direction.z);
  if (!std::isfinite(hit.x) || !std::isfinite(hit.y)) return std::nullopt;
  return hit;
}

}  // namespace play_base
