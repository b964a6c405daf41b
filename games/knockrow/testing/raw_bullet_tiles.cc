/*
 * Fills a Bullet world with one box of mass 1 per tile. The bodies share one shape and the inertia
 * that the constructor computes from it, so this object must outlive their use in the world.
 */
#include "games/knockrow/testing/raw_bullet_tiles.h"

namespace knockrow::testing {

RawBulletTiles::RawBulletTiles() { shape_.calculateLocalInertia(1.0f, inertia_); }

RawBulletTiles::Bodies RawBulletTiles::add_tiles(std::span<const DominoTile> tiles) {
  Bodies bodies;
  bodies.reserve(tiles.size());
  for (const DominoTile& t : tiles) {
    btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &shape_, inertia_);
    // Half the box's height as y stands it on the plane y = 0; a layout x of 0.05 becomes 1.
    info.m_startWorldTransform =
        btTransform(btQuaternion(btVector3(0, 1, 0), t.direction), btVector3(t.pos_xz.x * 20, 0.5f, t.pos_xz.y * 20));
    bodies.push_back(std::make_unique<btRigidBody>(info));
    world_.addRigidBody(bodies.back().get());
  }
  return bodies;
}

void RawBulletTiles::add(const Bodies& bodies) {
  for (const auto& b : bodies) world_.addRigidBody(b.get());
}

void RawBulletTiles::remove(const Bodies& bodies) {
  for (const auto& b : bodies) world_.removeRigidBody(b.get());
}

}  // namespace knockrow::testing
