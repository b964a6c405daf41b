#pragma once

// One entry of the game world's collider registry (internal to the physics folder). Bullet objects point
// back at their slot through their user pointer.

#include <cstdint>
#include <memory>

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

namespace knockrow::detail {

// Seconds a body spends below the sleep thresholds before it may sleep, unless its options say otherwise.
inline constexpr float kDefaultSleepAfter = 2.0f;

struct BodySlot {
  uint32_t index = 0;
  uint32_t generation = 0;
  uint64_t user_data = 0;
  float sleep_after = kDefaultSleepAfter;
  bool listed_awake = false;                    // in the world's list of bodies that may move
  std::unique_ptr<btCollisionShape> own_shape;  // a ball's own shape; tiles share the world's
  std::unique_ptr<btCollisionObject> object;    // null while the slot is free

  // The collider's parent body: none for the ground's fixed collider and for a free slot.
  btRigidBody* body() const { return object ? btRigidBody::upcast(object.get()) : nullptr; }
};

// The slot of a Bullet object of a game world; null for objects that are not (a peer world's).
inline const BodySlot* slot_of(const btCollisionObject& object) {
  return static_cast<const BodySlot*>(object.getUserPointer());
}

}  // namespace knockrow::detail
