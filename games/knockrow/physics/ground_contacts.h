#pragma once

// Contacts of tiles and balls with the ground half-space (internal to the physics folder).
//
// Bullet's generic convex-on-plane test reports one point per step (the lowest vertex) and relies on its
// contact cache to gather more. That cannot hold a tile up: lying or standing, it tips about its single
// point and sinks into the ground. Balls have the opposite trouble: cached points of earlier steps lie off
// centre under a slowly rolling ball and spin it up again. So the world tests
//   - a tile against the ground with every box corner below the contact threshold (the cache keeps the
//     four that matter), and
//   - a ball against the ground with the single point below its centre, dropping cached ones.

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btConvexPlaneCollisionAlgorithm.h>

namespace knockrow::detail {

class GroundContactAlgorithm final : public btConvexPlaneCollisionAlgorithm {
 public:
  using btConvexPlaneCollisionAlgorithm::btConvexPlaneCollisionAlgorithm;

  void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                        const btDispatcherInfo& info, btManifoldResult* result) override;

  struct CreateFunc : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override;
  };
};

// The ground tests of a dispatcher: registered on construction, kept as long as the dispatcher.
class GroundContacts {
 public:
  explicit GroundContacts(btCollisionDispatcher& dispatcher);
  GroundContacts(const GroundContacts&) = delete;
  GroundContacts& operator=(const GroundContacts&) = delete;

 private:
  GroundContactAlgorithm::CreateFunc shape_ground_;
  GroundContactAlgorithm::CreateFunc ground_shape_;
};

}  // namespace knockrow::detail
