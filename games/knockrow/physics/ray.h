#pragma once

// A ray through the scene: the renderer's pick rays, the world's ray casts.

#include <glm/vec3.hpp>

namespace knockrow {

struct Ray {
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f};  // any length, not normalised
};

}  // namespace knockrow
