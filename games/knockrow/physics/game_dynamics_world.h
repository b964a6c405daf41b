#pragma once

// The Bullet world under a game world, and its solver (internal to the physics folder). Like the game world,
// they have no lock of their own: the game system's lock guards them.

#include <cstdint>
#include <vector>

#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

#include "games/knockrow/physics/body_slot.h"

namespace knockrow::detail {

// Bullet's solver, noting the bodies of the islands it solves: a step wakes no body outside them.
class NotingSolver final : public btSequentialImpulseConstraintSolver {
 public:
  std::vector<btCollisionObject*> solved;  // since the last activation update

  btScalar solveGroup(btCollisionObject** bodies, int count, btPersistentManifold** manifolds, int manifold_count,
                      btTypedConstraint** constraints, int constraint_count, const btContactSolverInfo& info,
                      btIDebugDraw* draw, btDispatcher* dispatcher) override;
};

// Bullet's activation update, with each body's own time until sleep in place of the global one. The same
// pass notes which bodies are still awake: only they can move until something wakes another.
//
// Bullet's passes that only act on awake bodies, or that leave a sleeping one as it was, go over the awake
// list instead of every body (unless `full_steps`): gravity and its clearing, the prediction of where a body
// goes (a sleeping body has no velocity and no damping, and its prediction is read only while it is awake),
// and the saving of kinematic states and the syncing of motion states, which the world's bodies do not have.
// Passes whose order over the bodies matters (bounds, which feed the broad phase, and the continuous
// collision of the predictive contacts and the integration) go over the same bodies in Bullet's order: the
// objects' world array order, which is also the order of its list of bodies (both append and fill a
// removed place with the last). The activation update and the integration go over the bodies awake as the
// step began and those of the islands solved: every other body slept throughout.
class GameDynamicsWorld final : public btDiscreteDynamicsWorld {
 public:
  GameDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, NotingSolver* solver,
                    btCollisionConfiguration* config);

  bool full_steps = false;

  // The bodies not asleep after the last step, and those woken or added awake since (note_awake). A body
  // asleep after a step has no velocity, and Bullet keeps it so until something wakes it.
  const std::vector<BodySlot*>& awake() const { return awake_; }
  // Adds the body of `slot` to the awake list unless it sleeps or is listed already.
  void note_awake(BodySlot& slot);
  void forget(BodySlot& slot);

  // Takes every object out of the world. One by one, Bullet looks for each in its list of bodies and walks
  // all contact pairs twice for it: seconds for 100,000 tiles. So the pairs go first, in one walk, and
  // each body is taken from the front of the list, where the search ends at once.
  void remove_all();

 protected:
  void applyGravity() override;
  void clearForces() override;
  void predictUnconstraintMotion(btScalar time_step) override;
  void updateAabbs() override;
  void createPredictiveContacts(btScalar time_step) override;
  void integrateTransforms(btScalar time_step) override;
  void saveKinematicState(btScalar time_step) override;
  void synchronizeMotionStates() override;
  void updateActivationState(btScalar time_step) override;

 private:
  void update_activation(btRigidBody& body, btScalar time_step);
  // The awake bodies, and with `solved` those of the islands solved, each once, in world array order. The
  // awake bodies alone are sorted once a step: the predictive contacts and the bounds both ask for them.
  std::vector<btRigidBody*>& in_world_order(bool solved);

  NotingSolver& solver_;
  std::vector<BodySlot*> awake_;       // each slot once (its listed_awake flag)
  std::vector<BodySlot*> was_awake_;   // the list as the last activation update began
  std::vector<btRigidBody*> ordered_;  // in_world_order's
  uint64_t step_ = 1;                  // counts the steps from 1 (applyGravity begins each)
  uint64_t ordered_awake_step_ = 0;    // the step in which ordered_ holds the awake bodies alone, else 0
  std::vector<btRigidBody*> stepped_;  // the awake bodies as the step began: those gravity may have pushed
};

}  // namespace knockrow::detail
