#pragma once

// The game world runs Bullet at a length scale: tiles are millimetres thick, below Bullet's absolute
// contact thresholds and margins, so every length (and with it every velocity and acceleration) is
// multiplied by kLengthScale on the way in and divided by it on the way out. Masses, times and angles
// are not scaled.

#include <LinearMath/btQuaternion.h>
#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace knockrow {

inline constexpr float kLengthScale = 20.0f;

// Metres to Bullet lengths, and back.
inline btVector3 to_bullet(glm::vec3 v) { return btVector3(v.x, v.y, v.z) * kLengthScale; }
inline glm::vec3 from_bullet(const btVector3& v) { return glm::vec3(v.x(), v.y(), v.z()) / kLengthScale; }

// Rotations are not scaled.
inline btQuaternion to_bullet(const glm::quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline glm::quat from_bullet(const btQuaternion& q) { return glm::quat(q.w(), q.x(), q.y(), q.z()); }
inline btVector3 to_bullet_unscaled(glm::vec3 v) { return btVector3(v.x, v.y, v.z); }
inline glm::vec3 from_bullet_unscaled(const btVector3& v) { return glm::vec3(v.x(), v.y(), v.z()); }

}  // namespace knockrow
