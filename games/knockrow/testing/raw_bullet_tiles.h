#pragma once

// The benchmarks' peer: a plain Bullet world (default collision configuration, dynamic AABB tree, sequential
// impulse solver) in which the game's tiles are box bodies at 20 times their size, as the game world scales
// them, with no renderer and no registry of our own.
//
//   RawBulletTiles peer;
//   auto bodies = peer.add_tiles(scene.tiles);   // in the world from here on
//   peer.remove(bodies);                         // out again; the caller keeps them
//
// Bodies belong to the caller; every body must be out of the world before the peer goes.

#include <memory>
#include <span>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "games/knockrow/types/scene_layout.h"

namespace knockrow::testing {

class RawBulletTiles {
 public:
  using Bodies = std::vector<std::unique_ptr<btRigidBody>>;

  RawBulletTiles();
  RawBulletTiles(const RawBulletTiles&) = delete;
  RawBulletTiles& operator=(const RawBulletTiles&) = delete;

  // One new body per tile, each added to the world.
  Bodies add_tiles(std::span<const DominoTile> tiles);
  void add(const Bodies& bodies);
  void remove(const Bodies& bodies);

 private:
  btDefaultCollisionConfiguration config_;
  btCollisionDispatcher dispatcher_{&config_};
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_{&dispatcher_, &broadphase_, &solver_, &config_};
  btBoxShape shape_{btVector3(0.25f, 0.5f, 0.125f)};  // the tile at 20 times its size
  btVector3 inertia_;
};

}  // namespace knockrow::testing
