/*
 * Steps a Bullet world by visiting the bodies that may move, unless `full_steps` hands the phases
 * to Bullet's own loops. `awake_` lists the slots of those bodies, and the solver notes each body
 * it is given, which brings in sleepers that a contact woke during the step. `applyGravity` starts
 * a step, the middle phases read the lists, and `updateActivationState` rebuilds `awake_` from
 * both and empties the solver's notes.
 */
#include "games/knockrow/physics/game_dynamics_world.h"

#include <algorithm>

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>

namespace knockrow::detail {
namespace {

BodySlot* mutable_slot_of(const btCollisionObject& object) { return static_cast<BodySlot*>(object.getUserPointer()); }

// Each slot brings its own time limit, where Bullet has one for all bodies. The limit must be
// exceeded: with 2 s and steps of 0.5 s, four quiet steps reach 2.0 and the body stays up; the
// fifth lets it sleep.
bool wants_sleeping(const btRigidBody& body) {
  const int state = body.getActivationState();
  if (state == DISABLE_DEACTIVATION) return false;
  if (state == ISLAND_SLEEPING || state == WANTS_DEACTIVATION) return true;
  const BodySlot* slot = slot_of(body);
  return body.getDeactivationTime() > (slot ? slot->sleep_after : kDefaultSleepAfter);
}

}  // namespace

btScalar NotingSolver::solveGroup(btCollisionObject** bodies, int count, btPersistentManifold** manifolds,
                                  int manifold_count, btTypedConstraint** constraints, int constraint_count,
                                  const btContactSolverInfo& info, btIDebugDraw* draw, btDispatcher* dispatcher) {
  // Bullet may call this several times in a step, once per batch of islands, so the bodies are
  // appended and one may appear twice.
  solved.insert(solved.end(), bodies, bodies + count);
  return btSequentialImpulseConstraintSolver::solveGroup(bodies, count, manifolds, manifold_count, constraints,
                                                         constraint_count, info, draw, dispatcher);
}

GameDynamicsWorld::GameDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, NotingSolver* solver,
                                     btCollisionConfiguration* config)
    : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config), solver_(*solver) {}

// The slot must hold a rigid body. `listed_awake` mirrors membership in `awake_`, so no slot is
// listed twice; a body that merely wants to sleep is still listed.
void GameDynamicsWorld::note_awake(BodySlot& slot) {
  if (slot.listed_awake || slot.body()->getActivationState() == ISLAND_SLEEPING) return;
  slot.listed_awake = true;
  awake_.push_back(&slot);
}

// A slot has to leave the list before its body goes, since the step phases use `slot->body()`
// without a null check.
void GameDynamicsWorld::forget(BodySlot& slot) {
  if (!slot.listed_awake) return;
  slot.listed_awake = false;
  std::erase(awake_, &slot);
}

void GameDynamicsWorld::remove_all() {
  // Returning true makes the cache drop the pair. With the cache emptied in one pass, the removals
  // below no longer search a full cache for each body's pairs.
  struct RemoveEvery final : btOverlapCallback {
    bool processOverlap(btBroadphasePair&) override { return true; }
  } every;
  getBroadphase()->getOverlappingPairCache()->processAllOverlappingPairs(&every, getDispatcher());
  while (m_nonStaticRigidBodies.size() > 0) removeRigidBody(m_nonStaticRigidBodies[0]);
  while (m_collisionObjects.size() > 0) removeCollisionObject(m_collisionObjects[m_collisionObjects.size() - 1]);
  // The slots' flags stay as they are, so a slot used again must start with `listed_awake` false,
  // or `note_awake` passes it over.
  awake_.clear();
}

void GameDynamicsWorld::applyGravity() {
  ++step_;
  if (full_steps) return btDiscreteDynamicsWorld::applyGravity();
  // `clearForces` runs after `updateActivationState` has rebuilt `awake_`; this copy still reaches
  // the bodies that fell asleep in between.
  stepped_.clear();
  for (BodySlot* slot : awake_) {
    btRigidBody* body = slot->body();
    stepped_.push_back(body);
    if (body->isActive()) body->applyGravity();
  }
}

void GameDynamicsWorld::clearForces() {
  if (full_steps) return btDiscreteDynamicsWorld::clearForces();
  for (btRigidBody* body : stepped_) body->clearForces();
  stepped_.clear();
}

void GameDynamicsWorld::predictUnconstraintMotion(btScalar time_step) {
  if (full_steps) return btDiscreteDynamicsWorld::predictUnconstraintMotion(time_step);
  for (BodySlot* slot : awake_) {
    btRigidBody* body = slot->body();
    if (body->isStaticOrKinematicObject()) continue;
    body->applyDamping(time_step);
    body->predictIntegratedTransform(time_step, body->getInterpolationWorldTransform());
  }
}

void GameDynamicsWorld::updateAabbs() {
  if (full_steps) return btDiscreteDynamicsWorld::updateAabbs();
  for (btRigidBody* body : in_world_order(false)) {
    if (body->isActive()) updateSingleAabb(body);
  }
}

void GameDynamicsWorld::createPredictiveContacts(btScalar time_step) {
  if (full_steps) return btDiscreteDynamicsWorld::createPredictiveContacts(time_step);
  releasePredictiveContacts();
  std::vector<btRigidBody*>& bodies = in_world_order(false);
  if (!bodies.empty()) createPredictiveContactsInternal(bodies.data(), static_cast<int>(bodies.size()), time_step);
}

void GameDynamicsWorld::integrateTransforms(btScalar time_step) {
  // Bullet's version also applies restitution to the predictive contacts when this flag is set, a
  // pass the short path lacks.
  if (full_steps || m_applySpeculativeContactRestitution)
    return btDiscreteDynamicsWorld::integrateTransforms(time_step);
  // Bodies woken by a contact are not in `awake_` yet, but the solver has just changed their
  // velocities, so they must move in this step too.
  std::vector<btRigidBody*>& bodies = in_world_order(true);
  if (!bodies.empty()) integrateTransformsInternal(bodies.data(), static_cast<int>(bodies.size()), time_step);
}

// Without `full_steps`, no kinematic body gets a velocity derived from its movement.
void GameDynamicsWorld::saveKinematicState(btScalar time_step) {
  if (full_steps) btDiscreteDynamicsWorld::saveKinematicState(time_step);
}

// Without `full_steps`, motion states are not written, so poses have to be read from the bodies
// themselves.
void GameDynamicsWorld::synchronizeMotionStates() {
  if (full_steps) btDiscreteDynamicsWorld::synchronizeMotionStates();
}

void GameDynamicsWorld::updateActivationState(btScalar time_step) {
  was_awake_.swap(awake_);
  awake_.clear();
  // The flags must drop before the updates: `note_awake` skips a marked slot, which would then be
  // missing from the emptied list.
  for (BodySlot* slot : was_awake_) slot->listed_awake = false;
  if (full_steps) {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) update_activation(*m_nonStaticRigidBodies[i], time_step);
  } else {
    // A body met twice is awake after the first update (and skipped) or asleep, which a second leaves so.
    for (BodySlot* slot : was_awake_) {
      if (!slot->listed_awake) update_activation(*slot->body(), time_step);
    }
    for (btCollisionObject* object : solver_.solved) {
      BodySlot* slot = mutable_slot_of(*object);
      btRigidBody* body = btRigidBody::upcast(object);
      if (body != nullptr && slot != nullptr && !slot->listed_awake) update_activation(*body, time_step);
    }
  }
  solver_.solved.clear();
}

// Sleep comes in two stages: a quiet body is marked WANTS_DEACTIVATION here, and Bullet's island
// pass puts it to sleep once its whole island wants to. A static or kinematic body goes to sleep
// directly.
void GameDynamicsWorld::update_activation(btRigidBody& body, btScalar time_step) {
  body.updateDeactivation(time_step);
  if (wants_sleeping(body)) {
    if (body.isStaticOrKinematicObject()) {
      body.setActivationState(ISLAND_SLEEPING);
    } else {
      if (body.getActivationState() == ACTIVE_TAG) body.setActivationState(WANTS_DEACTIVATION);
      if (body.getActivationState() == ISLAND_SLEEPING) {
        body.setAngularVelocity(btVector3(0, 0, 0));
        body.setLinearVelocity(btVector3(0, 0, 0));
      }
    }
  } else if (body.getActivationState() != DISABLE_DEACTIVATION) {
    // `updateDeactivation` sets the state of a body that moves too fast to 0; this makes it active
    // again.
    body.setActivationState(ACTIVE_TAG);
  }
  if (BodySlot* slot = mutable_slot_of(body)) note_awake(*slot);
}

// Returns the shared `ordered_`, valid until the next call. Calls without `solved` reuse it within
// a step; a call with `solved` sets the mark to 0, so that the next one rebuilds the list.
std::vector<btRigidBody*>& GameDynamicsWorld::in_world_order(bool solved) {
  if (!solved && ordered_awake_step_ == step_) return ordered_;
  ordered_awake_step_ = solved ? 0 : step_;
  ordered_.clear();
  for (BodySlot* slot : awake_) ordered_.push_back(slot->body());
  if (solved) {
    for (btCollisionObject* object : solver_.solved) {
      if (btRigidBody* body = btRigidBody::upcast(object)) ordered_.push_back(body);
    }
  }
  // Sorting gives the order of Bullet's own object array, whatever order the bodies woke in, and
  // puts duplicates side by side for `unique`: 7, 3 from `awake_` and 3, 5 from the solver become
  // 3, 5, 7.
  std::ranges::sort(ordered_, {}, [](const btRigidBody* body) { return body->getWorldArrayIndex(); });
  ordered_.erase(std::unique(ordered_.begin(), ordered_.end()), ordered_.end());
  return ordered_;
}

}  // namespace knockrow::detail
