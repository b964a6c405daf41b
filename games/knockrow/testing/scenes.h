#pragma once

// Scenes of standing tiles for physics tests and benchmarks.

#include <cstddef>

#include <glm/gtc/quaternion.hpp>

#include "games/knockrow/types/scene_layout.h"

namespace knockrow::testing {

// A straight row of `tiles` standing tiles along -z from the origin, `spacing` apart, all facing -z: the
// first, toppled forward, starts the chain.
SceneLayout chain_scene(std::size_t tiles, float spacing);

// Tiles along an outward spiral around the origin (arms `arm_gap` apart, starting at radius 0.3 m),
// `spacing` apart along the path and facing along it: the innermost, toppled forward, starts the chain.
SceneLayout spiral_scene(std::size_t tiles, float spacing, float arm_gap);

// The angle (radians) between a body's local +y axis and the world's +y axis.
float tilt_of(const glm::quat& rotation);

}  // namespace knockrow::testing
