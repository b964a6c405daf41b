#pragma once

// Impacts: the contacts that start between two tiles or balls during a step of the game world, each
// with where it is heard, how hard it was and how fast the impacting body moved. Contacts with the ground
// make none.

#include <mutex>
#include <vector>

#include <glm/vec3.hpp>

class btCollisionObject;

namespace knockrow {

struct ImpactEvent {
  glm::vec3 position{0.0f};  // where the impact is heard, metres
  float energy = 0.0f;       // 0.5 x (mA + mB) x |vA - vB|^2
  glm::vec3 velocity{0.0f};  // of the heavier body (the second on equal masses)
};
static_assert(sizeof(ImpactEvent) == 28);

// One side of a contact as the step sees it when the contact starts: mass 0 for a missing or fixed body.
struct ContactBody {
  float mass = 0.0f;
  glm::vec3 position{0.0f};
  glm::vec3 velocity{0.0f};
};

// The event of a contact between A and B: heard at the midpoint of two bodies with mass, or at the one
// that has mass; with the velocity of the heavier body.
ImpactEvent make_impact_event(const ContactBody& a, const ContactBody& b);

// The sink of contact starts during one step of a game world.
class ImpactCollector {
 public:
  // A contact started between two colliders. Ignored when either is the ground (user data 0).
  void collect_impact_event(const btCollisionObject& a, const btCollisionObject& b);
  // The events in the order they were collected; the collector is empty afterwards.
  std::vector<ImpactEvent> take();

 private:
  std::mutex mu_;
  std::vector<ImpactEvent> events_;
};

}  // namespace knockrow
