/*
 * Replaces Bullet's contact generation for boxes and spheres against a static plane.
 * GroundContacts registers two creation functions, one for each order of the pair, and the
 * dispatcher uses them to build a GroundContactAlgorithm. Its processCollision lets the base test
 * run first, then adds corner points for a box or cuts other shapes down to one point. The
 * dispatcher keeps plain pointers to the creation functions, so the GroundContacts object must
 * live as long as they can be called.
 */
#include "games/knockrow/physics/ground_contacts.h"

#include <initializer_list>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

namespace knockrow::detail {
namespace {

// Keeps the deepest point only.
void keep_deepest(btPersistentManifold& manifold) {
  if (manifold.getNumContacts() < 2) return;
  int deepest = 0;
  for (int i = 1; i < manifold.getNumContacts(); ++i) {
    if (manifold.getContactPoint(i).getDistance() < manifold.getContactPoint(deepest).getDistance()) deepest = i;
  }
  // Goes from the end because Bullet fills a removed slot with the last point. With four points
  // and the deepest at 1, removing 3 and 2 leaves it in place, and removing 0 then moves it into
  // slot 0. Counting up would move unvisited points into slots already passed.
  for (int i = manifold.getNumContacts() - 1; i >= 0; --i) {
    if (i != deepest) manifold.removeContactPoint(i);
  }
}

// Adds every corner of the box that lies below the contact threshold.
void add_box_corners(const btCollisionObjectWrapper& box_wrap, const btCollisionObjectWrapper& plane_wrap,
                     btPersistentManifold& manifold, btManifoldResult& result) {
  const auto* box = static_cast<const btBoxShape*>(box_wrap.getCollisionShape());
  const auto* plane = static_cast<const btStaticPlaneShape*>(plane_wrap.getCollisionShape());
  const btTransform& plane_at = plane_wrap.getWorldTransform();
  const btVector3 normal = plane_at.getBasis() * plane->getPlaneNormal();
  // Normal times constant is a point on the plane in its own space. It takes the full transform,
  // while the normal above takes only the rotation.
  const btVector3 origin = plane_at * (plane->getPlaneNormal() * plane->getPlaneConstant());
  const btScalar threshold = manifold.getContactBreakingThreshold();
  for (int i = 0; i < 8; ++i) {
    btVector3 corner;
    box->getVertex(i, corner);
    corner = box_wrap.getWorldTransform() * corner;
    // Signed height over the plane: a corner 0.02 under it gives -0.02, and subtracting that times
    // the normal lifts the contact point back onto the surface. The base's lowest corner turns up
    // here again, but Bullet matches it to the cached point and replaces that one.
    const btScalar distance = normal.dot(corner - origin);
    if (distance < threshold) result.addContactPoint(normal, corner - distance * normal, distance);
  }
}

}  // namespace

void GroundContactAlgorithm::processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                                              const btDispatcherInfo& info, btManifoldResult* result) {
  // The base test sets the manifold up and adds the lowest point.
  btConvexPlaneCollisionAlgorithm::processCollision(a, b, info, result);
  btPersistentManifold* manifold = result->getPersistentManifold();
  if (manifold == nullptr) return;
  const bool a_is_plane = a->getCollisionShape()->getShapeType() == STATIC_PLANE_PROXYTYPE;
  const btCollisionObjectWrapper& shape = a_is_plane ? *b : *a;
  const btCollisionObjectWrapper& plane = a_is_plane ? *a : *b;
  if (shape.getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE) {
    add_box_corners(shape, plane, *manifold, *result);
    // The base's own refresh ran before the corners were added. This one updates distances from
    // the current transforms and drops points that have separated or drifted.
    result->refreshContactPoints();
  } else {
    keep_deepest(*manifold);
  }
}

btCollisionAlgorithm* GroundContactAlgorithm::CreateFunc::CreateCollisionAlgorithm(
    btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b) {
  // The dispatcher's pool holds algorithms of the base's size.
  static_assert(sizeof(GroundContactAlgorithm) == sizeof(btConvexPlaneCollisionAlgorithm));
  void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(GroundContactAlgorithm));
  // With a null manifold the base constructor obtains its own from the dispatcher. m_swapped says
  // that the plane comes first, and the zeros turn off the base's extra perturbed tests.
  return new (mem) GroundContactAlgorithm(nullptr, ci, a, b, m_swapped, 0, 0);
}

GroundContacts::GroundContacts(btCollisionDispatcher& dispatcher) {
  ground_shape_.m_swapped = true;
  for (int shape : {BOX_SHAPE_PROXYTYPE, SPHERE_SHAPE_PROXYTYPE}) {
    dispatcher.registerCollisionCreateFunc(shape, STATIC_PLANE_PROXYTYPE, &shape_ground_);
    dispatcher.registerCollisionCreateFunc(STATIC_PLANE_PROXYTYPE, shape, &ground_shape_);
  }
}

}  // namespace knockrow::detail
