#pragma once

#include <glm/vec3.hpp>

namespace play_base {

// One vertex of the renderer's static meshes: 24 bytes, position then normal.
struct MeshVertex {
  glm::vec3 position;
  glm::vec3 normal;

  friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};
static_assert(sizeof(MeshVertex) == 24);

}  // namespace play_base
