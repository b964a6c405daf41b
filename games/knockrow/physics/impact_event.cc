/*
 * Turns the start of a contact between two Bullet objects into an ImpactEvent and stores it until
 * taken. collect_impact_event drops pairs without user data on both sides, reduces each object to
 * a ContactBody and lets make_impact_event do the arithmetic. The mutex guards only the list, so
 * events are computed outside the lock.
 */
#include "games/knockrow/physics/impact_event.h"

#include <utility>

#include <glm/geometric.hpp>

#include "games/knockrow/physics/body_slot.h"
#include "games/knockrow/physics/bullet_units.h"

namespace knockrow {
namespace {

ContactBody contact_body(const btCollisionObject& object) {
  const btRigidBody* body = btRigidBody::upcast(&object);
  if (body == nullptr) return {};
  // Bullet gives fixed bodies an inverse mass of 0, which is mapped to mass 0 instead of dividing
  // to infinity.
  const btScalar inverse_mass = body->getInvMass();
  return ContactBody{
      inverse_mass == 0 ? 0.0f : 1.0f / inverse_mass,
      from_bullet(body->getWorldTransform().getOrigin()),
      from_bullet(body->getLinearVelocity()),
  };
}

uint64_t user_data_of(const btCollisionObject& object) {
  const detail::BodySlot* slot = detail::slot_of(object);
  return slot == nullptr ? 0 : slot->user_data;
}

}  // namespace

ImpactEvent make_impact_event(const ContactBody& a, const ContactBody& b) {
  ImpactEvent event;
  if (b.mass > 0) {
    event.position = a.mass > 0 ? (a.position + b.position) / 2.0f : b.position;
  } else {
    event.position = a.position;
  }
  event.velocity = a.mass > b.mass ? a.velocity : b.velocity;
  const glm::vec3 dv = a.velocity - b.velocity;
  // Masses 1 and 3 with a relative speed of 2 give 0.5 x 4 x 4 = 8.
  event.energy = 0.5f * (a.mass + b.mass) * glm::dot(dv, dv);
  return event;
}

void ImpactCollector::collect_impact_event(const btCollisionObject& a, const btCollisionObject& b) {
  if (user_data_of(a) == 0 || user_data_of(b) == 0) return;
  const ImpactEvent event = make_impact_event(contact_body(a), contact_body(b));
  std::lock_guard guard(mu_);
  events_.push_back(event);
}

std::vector<ImpactEvent> ImpactCollector::take() {
  std::lock_guard guard(mu_);
  return std::exchange(events_, {});
}

}  // namespace knockrow
