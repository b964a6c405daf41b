#pragma once

// Camera maths of the 3-D view. Right-handed world, +Y up, the ground at y = 0. Matrices are
// column-major and transform column vectors (clip = matrix x point); clip depth runs 0 to 1.

#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace play_base {

inline constexpr float kCameraFovy = 0.7853982f;  // pi / 4
inline constexpr float kCameraNear = 0.05f;

struct CameraMatrices {
  glm::mat4 view_proj;      // projection x view
  glm::mat4 inv_view_proj;  // its inverse
  float fovy;               // vertical field of view, kCameraFovy
  float aspect;             // width / height
  float near;               // kCameraNear
  glm::vec3 position;
};

// The view-projection of a camera at `position` turned by `yaw` about +Y (0 looks along -Z, positive
// turns towards +X) and tilted by `pitch` (positive looks down), with no roll.
CameraMatrices camera_matrices(glm::vec3 position, float yaw, float pitch, float aspect);

// Where the ray from `origin` along `direction` (any length) meets the plane y = h, as (x, z): none
// when the ray runs (nearly) parallel to the plane, the plane lies behind or through the origin, or
// the point is not finite.
std::optional<glm::vec2> ray_hit_y_plane(glm::vec3 origin, glm::vec3 direction, float h);

}  // namespace play_base
