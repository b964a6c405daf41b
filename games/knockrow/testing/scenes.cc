#include "games/knockrow/testing/scenes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace knockrow::testing {

SceneLayout chain_scene(std::size_t tiles, float spacing) {
  SceneLayout scene;
  for (std::size_t i = 0; i < tiles; ++i) {
    scene.tiles.push_back(DominoTile{glm::vec2(0.0f, -spacing * static_cast<float>(i)), 0.0f, 0.0f});
  }
  return scene;
}

SceneLayout spiral_scene(std::size_t tiles, float spacing, float arm_gap) {
  SceneLayout scene;
  const float b = arm_gap / (2.0f * std::numbers::pi_v<float>);  // radius gained per radian
  float theta = 0.0f;
  for (std::size_t i = 0; i < tiles; ++i) {
    const float r = 0.3f + b * theta;
    const glm::vec2 at(r * std::cos(theta), r * std::sin(theta));
    const glm::vec2 along(b * std::cos(theta) - r * std::sin(theta), b * std::sin(theta) + r * std::cos(theta));
    // A tile's local -z axis is (-sin d, -cos d) in (x, z): turn it along the path.
    scene.tiles.push_back(DominoTile{at, std::atan2(-along.x, -along.y), 0.0f});
    theta += spacing / std::sqrt(r * r + b * b);
  }
  return scene;
}

float tilt_of(const glm::quat& rotation) {
  const glm::vec3 up = rotation * glm::vec3(0.0f, 1.0f, 0.0f);
  return std::acos(std::clamp(up.y, -1.0f, 1.0f));
}

}  // namespace knockrow::testing
