/*
 * Keeps the ground, tiles and balls of a game as Bullet objects, behind an interface in metres
 * that adds, removes, moves, queries and steps them. A key leads through the body map to a handle
 * (slot index and generation), and the handle to a slot that owns the object; Bullet's user
 * pointer leads back to the slot. A step runs Bullet once while a contact hook gathers impacts for
 * the caller, and then slows the rolling balls. Code that sets a sleeping body moving must
 * activate it first and then note it as awake, because a step with an empty awake list skips the
 * simulation.
 */
#include "games/knockrow/physics/game_world.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <glm/geometric.hpp>

#include "games/knockrow/physics/body_slot.h"
#include "games/knockrow/physics/bullet_units.h"
#include "games/knockrow/physics/game_dynamics_world.h"
#include "games/knockrow/physics/ground_contacts.h"
#include "games/play_base/render_utils/camera.h"
#include "klib/macros/fatal.h"

namespace knockrow {

using detail::BodySlot;

namespace {

constexpr int kSolverIterations = 12;
constexpr float kLinearSleepThreshold = 0.4f;   // m/s
constexpr float kAngularSleepThreshold = 0.5f;  // rad/s
constexpr float kTileSleepAfter = 0.5f;         // s
constexpr float kTileFriction = 0.5f;
constexpr float kGroundFriction = 1.0f;
constexpr float kBallFriction = 0.9f;
constexpr float kBallRestitution = 0.3f;
constexpr float kRollingLoss = 0.14f;       // m/s of horizontal speed a ball loses per second
constexpr float kToppleSpeed = 31.415928f;  // 10 pi rad/s
constexpr float kRayReach = 1000.0f;        // metres: "any distance" for the scenes of this game
const glm::vec3 kGravity(0.0f, -9.81f, 0.0f);

// The ball mass for a radius: 4/3 pi r^3 x density / 16, in that order.
float ball_mass(float radius, float density) { return radius * radius * radius * 4.1887903f * density * 0.0625f; }

// Friction and restitution of a contact are the averages of the two colliders'.
btScalar average_friction(const btCollisionObject* a, const btCollisionObject* b) {
  // A ball (0.9) on a tile (0.5) gets (0.9 + 0.5) / 2 = 0.7, where Bullet's own rule, the product,
  // would give 0.45.
  return (a->getFriction() + b->getFriction()) * btScalar(0.5);
}
btScalar average_restitution(const btCollisionObject* a, const btCollisionObject* b) {
  // A ball (0.3) on the ground (0) bounces with 0.15; Bullet's product rule would give 0 and no
  // bounce at all.
  return (a->getRestitution() + b->getRestitution()) * btScalar(0.5);
}

// The collector of the step running on this thread (Bullet steps on the calling thread).
thread_local ImpactCollector* t_collector = nullptr;

// Bullet calls this when a manifold gets its first contact point. Outside GameWorld::step the
// collector is null and the contact is ignored. As the pointer is per thread, worlds stepped on
// different threads do not mix their impacts.
void on_contact_started(btPersistentManifold* const& manifold) {
  if (t_collector != nullptr) t_collector->collect_impact_event(*manifold->getBody0(), *manifold->getBody1());
}

// Bullet's combine rules and contact-start hook are process-wide function pointers.
void install_bullet_hooks() {
  static std::once_flag once;
  // Every world's constructor comes through here, so call_once keeps two worlds built at the same
  // time from writing the pointers together.
  std::call_once(once, [] {
    gCalculateCombinedFrictionCallback = &average_friction;
    gCalculateCombinedRestitutionCallback = &average_restitution;
    gContactStartedCallback = &on_contact_started;
  });
}

// What differs between tiles and balls. An empty option falls back in insert_body to the tile
// friction, no restitution and the default sleep delay; `continuous` turns on the swept collision
// test.
struct BodyOptions {
  std::optional<float> friction;
  std::optional<float> restitution;
  std::optional<float> sleep_after;
  bool continuous = false;
};

const BodyOptions kTileOptions{std::nullopt, std::nullopt, kTileSleepAfter, false};
const BodyOptions kBallOptions{kBallFriction, kBallRestitution, std::nullopt, true};

// Positions change to Bullet's length unit on the way in and back to metres in pose_of; rotations
// have no unit. Code that hands Bullet a length without these helpers must multiply by
// kLengthScale itself.
btTransform to_transform(const BodyPose& pose) {
  return btTransform(to_bullet(pose.rotation), to_bullet(pose.translation));
}

BodyPose pose_of(const btRigidBody& body) {
  const btTransform& t = body.getWorldTransform();
  return BodyPose{from_bullet(t.getOrigin()), from_bullet(t.getRotation())};
}

// The radius (metres) of a collider's ball shape; none for other shapes.
std::optional<float> ball_radius_of(const btCollisionObject& object) {
  const btCollisionShape* shape = object.getCollisionShape();
  // The static_cast below is valid only for a sphere shape, so the type is checked first. Callers
  // also use the empty result to tell that a body is not a ball.
  if (shape == nullptr || shape->getShapeType() != SPHERE_SHAPE_PROXYTYPE) return std::nullopt;
  return static_cast<const btSphereShape*>(shape)->getRadius() / kLengthScale;
}

// A tile's `height` is that of its underside, while Bullet places a box by its centre: height 0
// with a half height of 0.4 puts the centre at y = 0.4. item_state undoes this.
BodyPose tile_pose(const DominoTile& tile, float half_height) {
  return BodyPose{glm::vec3(tile.pos_xz.x, tile.height + half_height, tile.pos_xz.y), yaw_rotation(tile.direction)};
}

BodyPose ball_pose(const DominoBall& ball) {
  return BodyPose{glm::vec3(ball.pos_xz.x, ball.height + ball.radius, ball.pos_xz.y), glm::quat(1, 0, 0, 0)};
}

}  // namespace

glm::quat yaw_rotation(float angle) {
  const float half = angle / 2.0f;
  // For tiny angles the sine is lost in float precision, so the exact identity is returned. The
  // quaternion arguments are in the order w, x, y, z, which makes this a turn about the y axis.
  if (half * half <= 1.4210855e-14f) return glm::quat(1, 0, 0, 0);  // 2^-46
  return glm::quat(std::cos(half), 0.0f, std::sin(half), 0.0f);
}

// Takes the heading of the body's local x axis on the ground plane, in radians from -pi to pi. For
// a pure yaw of angle a, y = sin(a/2) and w = cos(a/2), which gives atan2(sin a, cos a) = a. A
// tile that tips about its local x axis keeps that axis, and so its yaw.
float yaw_of(const glm::quat& q) {
  return std::atan2(2.0f * (q.y * q.w - q.x * q.z), q.x * q.x + q.w * q.w - q.y * q.y - q.z * q.z);
}

// ---- BodyView ----

uint64_t BodyView::user_data() const { return slot_->user_data; }
// The dereference relies on views being made only for slots with a rigid body, whose user data
// insert_body took from a key.
BodyKey BodyView::key() const { return *body_key_of(slot_->user_data); }
ColliderHandle BodyView::collider() const { return ColliderHandle{slot_->index, slot_->generation}; }
// A view copies nothing: it reads the slot at the time of the call. It must not be used after its
// item is removed, when the slot has no object.
BodyPose BodyView::pose() const { return pose_of(*slot_->body()); }
glm::vec3 BodyView::linear_velocity() const { return from_bullet(slot_->body()->getLinearVelocity()); }
glm::vec3 BodyView::angular_velocity() const { return from_bullet_unscaled(slot_->body()->getAngularVelocity()); }
bool BodyView::is_sleeping() const { return slot_->body()->getActivationState() == ISLAND_SLEEPING; }
float BodyView::mass() const {
  // Bullet stores the inverse mass, with 0 for a body that cannot be moved; that case is reported
  // as mass 0 instead of dividing by zero.
  const btScalar inverse = slot_->body()->getInvMass();
  return inverse == 0 ? 0.0f : 1.0f / inverse;
}
std::optional<float> BodyView::ball_radius() const { return ball_radius_of(*slot_->object); }

// ---- GameWorld ----

struct GameWorld::Impl {
  // The order of these members matters: the dispatcher takes the address of the configuration, and
  // the world those of the dispatcher, broad phase and solver. Each must be built before its user
  // and destroyed after it.
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  detail::GroundContacts ground_contacts{dispatcher};
  btDbvtBroadphase broadphase;
  detail::NotingSolver solver;
  detail::GameDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};

  glm::vec3 tile_half_extents{0.2f, 0.4f, 0.1f};
  // Colliders hold a plain pointer to this shape. It is declared before `slots`, so it outlives
  // the bodies when members are destroyed in reverse order.
  std::unique_ptr<btBoxShape> tile_shape;  // shared by every tile collider
  btStaticPlaneShape ground_shape{btVector3(0, 1, 0), 0};

  // Slots are allocated one by one so that their addresses stay fixed as the vector grows:
  // Bullet's user pointers, ball_slots and the world's awake list all point at them. The vector
  // does not shrink; removed slots wait in free_slots.
  std::vector<std::unique_ptr<BodySlot>> slots;
  std::vector<uint32_t> free_slots;   // reused last-freed first
  std::vector<BodySlot*> ball_slots;  // the balls, for the rolling loss without a walk over every tile
  // Maps to handles rather than slot pointers, so a lookup goes through the generation check. The
  // ground has an entry here too, though body_count leaves it out.
  std::unordered_map<BodyKey, ColliderHandle> body_map;
  std::size_t body_count = 0;
  uint32_t next_tile_id = 0;
  uint32_t next_ball_id = 0;
  float tile_mass = 0.0f;
  float tile_half_height = 0.0f;
  float ball_density = 4.0f;

  Impl() {
    install_bullet_hooks();
    world.setGravity(to_bullet(kGravity));
    world.getSolverInfo().m_numIterations = kSolverIterations;
    // Sleeping bodies keep their bounds; only moving ones need new ones each step.
    world.setForceUpdateAllAabbs(false);
    set_tile_shape(tile_half_extents);
  }

  // `slots` is declared after `world` and so destroyed before it. Without this call the world
  // would still point at freed objects when its own destructor runs.
  ~Impl() { world.remove_all(); }

  // Replacing the shape frees the old one, so this must run before any tile is inserted; the
  // GameWorld constructor keeps to that.
  void set_tile_shape(glm::vec3 half_extents) {
    tile_half_extents = half_extents;
    tile_shape = std::make_unique<btBoxShape>(to_bullet(half_extents));
  }

  BodySlot& new_slot() {
    if (!free_slots.empty()) {
      // A reused slot keeps its index and the generation that remove() raised, so handles to its
      // former object stay stale.
      const uint32_t index = free_slots.back();
      free_slots.pop_back();
      return *slots[index];
    }
    auto slot = std::make_unique<BodySlot>();
    slot->index = static_cast<uint32_t>(slots.size());
    slots.push_back(std::move(slot));
    return *slots.back();
  }

  BodySlot* slot(ColliderHandle handle) const {
    if (handle.index >= slots.size()) return nullptr;
    BodySlot* s = slots[handle.index].get();
    // Both checks are needed: a free slot has no object, and a reused one has a new generation. If
    // slot 7 is at generation 3 when its object is removed, it moves to 4, and the old handle {7,
    // 3} finds nothing even once the slot is filled again.
    return s->object && s->generation == handle.generation ? s : nullptr;
  }

  BodySlot* slot(BodyKey key) const {
    auto it = body_map.find(key);
    return it == body_map.end() ? nullptr : slot(it->second);
  }

  btRigidBody* body(BodyKey key) const {
    BodySlot* s = slot(key);
    return s ? s->body() : nullptr;
  }

  void insert_ground() {
    BodySlot& s = new_slot();
    s.user_data = 0;
    // A plain collision object, not a rigid body: it has no mass or velocity, and lookups that ask
    // for a body return nothing for the ground.
    s.object = std::make_unique<btCollisionObject>();
    s.object->setCollisionShape(&ground_shape);
    s.object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    // Asleep like every fixed object, so that sleeping bodies on it are not tested against it.
    s.object->setActivationState(ISLAND_SLEEPING);
    s.object->setFriction(kGroundFriction);
    s.object->setRestitution(0.0f);
    s.object->setUserPointer(&s);
    // The ground is in the static group and its mask leaves that group out, so it is paired with
    // moving bodies, rays and probes but not with other static objects.
    world.addCollisionObject(s.object.get(), btBroadphaseProxy::StaticFilter,
                             btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    body_map[BodyKey::ground()] = ColliderHandle{s.index, s.generation};
  }

  // The one routine that creates a body and its collider.
  void insert_body(BodyKey key, const BodyPose& pose, btCollisionShape* shape,
                   std::unique_ptr<btCollisionShape> own_shape, float mass, const BodyOptions& options, bool asleep) {
    btVector3 inertia(0, 0, 0);
    // Bullet does not work out inertia from the mass by itself; a dynamic body left with zero
    // inertia would not turn when hit.
    shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    info.m_startWorldTransform = to_transform(pose);
    info.m_friction = options.friction.value_or(kTileFriction);
    info.m_restitution = options.restitution.value_or(0.0f);
    // The linear threshold is a speed and needs the length scale; the angular one is in radians
    // per second and does not.
    info.m_linearSleepingThreshold = kLinearSleepThreshold * kLengthScale;
    info.m_angularSleepingThreshold = kAngularSleepThreshold;
    auto body = std::make_unique<btRigidBody>(info);
    if (options.continuous) {
      const btScalar radius = shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE
                                  ? static_cast<btSphereShape*>(shape)->getRadius()
                                  : btScalar(0);
      // A ball that moves more than half its radius in one step is swept along its path with a
      // sphere of 0.9 of its radius, so that a fast ball does not pass through a thin tile. A ball
      // of radius 0.3 m is swept with 0.27 m once it moves over 0.15 m in a step.
      body->setCcdMotionThreshold(radius * btScalar(0.5));
      body->setCcdSweptSphereRadius(radius * btScalar(0.9));
    }
    if (asleep) body->setActivationState(ISLAND_SLEEPING);

    BodySlot& s = new_slot();
    s.user_data = key.user_data();
    s.sleep_after = options.sleep_after.value_or(detail::kDefaultSleepAfter);
    s.own_shape = std::move(own_shape);
    // Contacts and rays give back only the Bullet object; this pointer is how slot_of finds its
    // slot.
    body->setUserPointer(&s);
    world.addRigidBody(body.get());
    s.object = std::move(body);
    // Must follow the handover of the body to the slot, since the awake list takes the slot and
    // checks its body. A body inserted asleep is not listed and costs no simulation until
    // something wakes it.
    world.note_awake(s);
    body_map[key] = ColliderHandle{s.index, s.generation};
    ++body_count;
  }

  // A tile on the ground (height 0 or less) starts asleep, as it is already at rest; one placed
  // higher starts awake so that it falls. Balls follow the same rule.
  void insert_tile(BodyKey key, const DominoTile& tile) {
    insert_body(key, tile_pose(tile, tile_half_height), tile_shape.get(), nullptr, tile_mass, kTileOptions,
                tile.height <= 0);
  }

  void insert_ball(BodyKey key, const DominoBall& ball) {
    auto shape = std::make_unique<btSphereShape>(ball.radius * kLengthScale);
    // The plain pointer is taken before the move because the order in which arguments are
    // evaluated is not fixed: shape.get() beside std::move(shape) could yield null.
    btCollisionShape* raw = shape.get();
    insert_body(key, ball_pose(ball), raw, std::move(shape), ball_mass(ball.radius, ball_density), kBallOptions,
                ball.height <= 0);
    ball_slots.push_back(slot(key));
  }

  // Returns false for an unknown key. The world, awake list and ball list let go of the slot
  // before the object is destroyed, and the object goes before the shape it points to. Raising the
  // generation then makes existing handles stale before the slot can be reused.
  bool remove(BodyKey key) {
    auto it = body_map.find(key);
    if (it == body_map.end()) return false;
    BodySlot* s = slot(it->second);
    body_map.erase(it);
    if (s == nullptr) return false;
    world.removeCollisionObject(s->object.get());  // removes a rigid body as such
    if (s->body() != nullptr) {
      --body_count;
      world.forget(*s);
    }
    std::erase(ball_slots, s);
    s->object.reset();
    s->own_shape.reset();
    ++s->generation;
    free_slots.push_back(s->index);
    return true;
  }

  // Lowers each ball's horizontal speed by a fixed amount per step, in the air as well as on the
  // ground, and scales its spin by the same factor so that rolling stays matched to travel. With a
  // loss of 0.002 and a speed of 0.5 m/s, the factor is 0.498 / 0.5 = 0.996. Vertical speed is
  // left to gravity and contacts.
  void apply_rolling_loss() {
    const float loss = kRollingLoss * kTimeStep;
    for (BodySlot* s : ball_slots) {
      btRigidBody* body = s->body();
      if (body->isStaticOrKinematicObject()) continue;
      const btVector3 v = body->getLinearVelocity() / kLengthScale;
      const float h = std::sqrt(v.x() * v.x() + v.z() * v.z());
      // Keeps a ball that is still, or moving straight up or down, out of the division by h.
      if (h < 1e-5f) continue;
      const float f = (h - loss) / h;
      // The loss would use up all the remaining speed, so the ball stops; a negative factor would
      // send it backwards.
      if (f <= 0) {
        body->setLinearVelocity(btVector3(0, v.y(), 0) * kLengthScale);
        body->setAngularVelocity(btVector3(0, 0, 0));
      } else {
        body->setLinearVelocity(btVector3(v.x() * f, v.y(), v.z() * f) * kLengthScale);
        body->setAngularVelocity(body->getAngularVelocity() * f);
      }
    }
  }
};

GameWorld::GameWorld(const SceneLayout& scene) : impl_(std::make_unique<Impl>()) {
  // The order matters: the ground takes the first slot, and the tile shape, half height, mass and
  // ball density must be set before the loops, as the inserts read them. Tiles and balls are
  // numbered from 0 in scene order.
  impl_->insert_ground();
  const glm::vec3 size = scene.tile_size;
  impl_->set_tile_shape(size / 2.0f);
  impl_->tile_half_height = size.y / 2.0f;
  // This is the volume divided by 16, the same factor as in ball_mass, so a tile weighs as much as
  // a ball material of density 1. A tile of 0.4 x 0.8 x 0.2 m gives 0.2 x 0.5 x 0.4 x 0.1 = 0.004.
  impl_->tile_mass = (size.x / 2.0f * 0.5f) * (size.y / 2.0f) * (size.z / 2.0f);
  impl_->ball_density = scene.ball_density;
  for (const DominoTile& tile : scene.tiles) add_tile(tile);
  for (const DominoBall& ball : scene.balls) add_ball(ball);
}

GameWorld::GameWorld(GameWorld&&) noexcept = default;
GameWorld& GameWorld::operator=(GameWorld&&) noexcept = default;
GameWorld::~GameWorld() = default;

BodyKey GameWorld::add_tile(const DominoTile& tile) {
  // Stopping here keeps the counter from wrapping to 0 and handing out keys already in use. Ids of
  // removed tiles are not reused.
  if (impl_->next_tile_id == UINT32_MAX) klib::fatal("tile id overflowed");
  const BodyKey key = BodyKey::tile(impl_->next_tile_id++);
  impl_->insert_tile(key, tile);
  return key;
}

BodyKey GameWorld::add_ball(const DominoBall& ball) {
  if (impl_->next_ball_id == UINT32_MAX) klib::fatal("ball id overflowed");
  const BodyKey key = BodyKey::ball(impl_->next_ball_id++);
  impl_->insert_ball(key, ball);
  return key;
}

// Puts an item back under a given key. Returns false, changing nothing, if the key is taken or its
// kind does not match the item.
bool GameWorld::insert_item(BodyKey key, const ItemState& item) {
  if (impl_->body_map.contains(key)) return false;
  if (key.kind == BodyKind::Tile) {
    const auto* tile = std::get_if<DominoTile>(&item);
    if (tile == nullptr) return false;
    impl_->insert_tile(key, *tile);
    // A restored key must never be handed out again by add_tile.
    impl_->next_tile_id = std::max(impl_->next_tile_id, key.id == UINT32_MAX ? key.id : key.id + 1);
    return true;
  }
  const auto* ball = std::get_if<DominoBall>(&item);
  if (ball == nullptr || key.kind != BodyKind::Ball) return false;
  impl_->insert_ball(key, *ball);
  impl_->next_ball_id = std::max(impl_->next_ball_id, key.id == UINT32_MAX ? key.id : key.id + 1);
  return true;
}

bool GameWorld::remove_item(BodyKey key) { return impl_->remove(key); }

std::vector<ImpactEvent> GameWorld::step() {
  if (!impl_->world.full_steps && impl_->world.awake().empty()) {
    // Every body sleeps and none was woken: Bullet's step would find no contact, move nothing and wake
    // nothing, and leave the rolling loss nothing to do. Its broad phase still tidies its trees each step,
    // and later steps meet contacts in the order those trees give, so that upkeep runs as it would.
    impl_->broadphase.calculateOverlappingPairs(&impl_->dispatcher);
    return {};
  }
  ImpactCollector collector;
  t_collector = &collector;
  // With 0 as the maximum of substeps, Bullet advances by exactly kTimeStep in one step and
  // carries no time over, so the motion does not depend on when step() is called.
  impl_->world.stepSimulation(kTimeStep, 0);
  // The collector is a local variable, so the hook's pointer must be cleared before it goes out of
  // scope.
  t_collector = nullptr;
  impl_->apply_rolling_loss();
  return collector.take();
}

// Reduces a body to what the layout types hold: tilt and velocity are dropped. A fallen tile with
// its centre at y = 0.1 and a half height of 0.4 gives -0.3, reported as 0, and would stand
// upright if inserted again.
std::optional<ItemState> GameWorld::item_state(BodyKey key) const {
  BodySlot* s = impl_->slot(key);
  const btRigidBody* body = s ? s->body() : nullptr;
  if (body == nullptr) return std::nullopt;
  const BodyPose pose = pose_of(*body);
  const glm::vec2 pos_xz(pose.translation.x, pose.translation.z);
  if (key.kind != BodyKind::Ball) {
    const float height = pose.translation.y - impl_->tile_half_height;
    return DominoTile{pos_xz, yaw_of(pose.rotation), height > 0 ? height : 0.0f};
  }
  const std::optional<float> radius = ball_radius_of(*body);
  if (!radius) return std::nullopt;
  const float height = pose.translation.y - *radius;
  return DominoBall{pos_xz, height > 0 ? height : 0.0f, *radius};
}

std::optional<BodyView> GameWorld::body_of(BodyKey key) const {
  BodySlot* s = impl_->slot(key);
  if (s == nullptr || s->body() == nullptr) return std::nullopt;
  return BodyView(s);
}

std::optional<ColliderHandle> GameWorld::collider_of(BodyKey key) const {
  auto it = impl_->body_map.find(key);
  if (it == impl_->body_map.end()) return std::nullopt;
  return it->second;
}

std::optional<glm::vec3> GameWorld::body_position(ColliderHandle collider) const {
  BodySlot* s = impl_->slot(collider);
  if (s == nullptr || s->body() == nullptr) return std::nullopt;
  return from_bullet(s->body()->getWorldTransform().getOrigin());
}

// Rebuilds the ball under the same key, keeping the height of its underside: a ball on the ground
// going from radius 0.5 to 0.8 has its centre raised from 0.5 to 0.8. Velocity, spin and rotation
// are lost, and earlier collider handles go stale. Returns nothing if there is no such ball or the
// radius is unchanged.
std::optional<DominoBall> GameWorld::resize_ball(BodyKey key, float radius) {
  BodySlot* s = impl_->slot(key);
  if (s == nullptr || key.kind != BodyKind::Ball) return std::nullopt;
  const std::optional<float> current = ball_radius_of(*s->object);
  if (!current || std::fabs(*current - radius) <= 1e-6f) return std::nullopt;
  const std::optional<ItemState> state = item_state(key);
  if (!state || s->body() == nullptr) return std::nullopt;
  const glm::vec3 at = from_bullet(s->body()->getWorldTransform().getOrigin());
  const DominoBall ball{glm::vec2(at.x, at.z), std::get<DominoBall>(*state).height, radius};
  impl_->remove(key);
  impl_->insert_ball(key, ball);
  return ball;
}

// Applies to balls inserted later and to those present, which keep their velocity and sleep state.
// For a radius of 0.5, density 4 gives a mass of about 0.131 and density 8 about 0.262.
void GameWorld::set_ball_density(float density) {
  if (std::fabs(density - impl_->ball_density) <= 1e-6f) return;
  impl_->ball_density = density;
  for (const auto& [key, handle] : impl_->body_map) {
    if (key.kind != BodyKind::Ball) continue;
    BodySlot* s = impl_->slot(handle);
    btRigidBody* body = s ? s->body() : nullptr;
    const std::optional<float> radius = body ? ball_radius_of(*body) : std::nullopt;
    if (!radius) continue;
    const float mass = ball_mass(*radius, density);
    btVector3 inertia(0, 0, 0);
    body->getCollisionShape()->calculateLocalInertia(mass, inertia);
    body->setMassProps(mass, inertia);
    // setMassProps changes the inertia in the body's own axes; this carries it over to the world
    // axes that the solver uses.
    body->updateInertiaTensor();
  }
}

// Moves a body without changing its velocity or waking it: a sleeping one stays asleep at the new
// place.
bool GameWorld::set_item_pose(BodyKey key, const BodyPose& pose) {
  BodySlot* s = impl_->slot(key);
  btRigidBody* body = s ? s->body() : nullptr;
  if (body == nullptr) return false;
  const btTransform t = to_transform(pose);
  body->setWorldTransform(t);
  body->setInterpolationWorldTransform(t);
  // Steps do not refresh the bounds of sleeping bodies, so without this rays and overlap tests
  // would still look for the body at its old place.
  impl_->world.updateSingleAabb(body);  // takes a body placed beyond reach out of the simulation
  impl_->world.note_awake(*s);
  return true;
}

void GameWorld::topple_tile(BodyKey key, bool forward) {
  if (key.kind != BodyKind::Tile) return;
  BodySlot* s = impl_->slot(key);
  btRigidBody* body = s ? s->body() : nullptr;
  if (body == nullptr || body->isStaticOrKinematicObject()) return;
  const float theta = yaw_of(pose_of(*body).rotation);
  // The axis is the tile's local x axis reversed. At yaw 0 it is -x, which tips the top towards
  // -z, the side is_in_front calls the front.
  glm::vec3 omega = kToppleSpeed * glm::vec3(-std::cos(theta), 0.0f, std::sin(theta));
  if (!forward) omega = -omega;
  const float half_r = glm::length(impl_->tile_half_extents) / 2.0f;
  // The cross product of the spin and an upward arm of half_r, so the centre moves as if the tile
  // turned about a point that far below it. Half extents of 0.2, 0.4 and 0.1 give an arm of 0.229
  // m and a speed of about 7.2 m/s.
  const glm::vec3 v(-omega.z * half_r, 0.0f, omega.x * half_r);
  body->setAngularVelocity(to_bullet_unscaled(omega));
  body->setLinearVelocity(to_bullet(v));
  // Velocity alone does not move a sleeping body. Activation must come before note_awake, which
  // passes over sleepers.
  body->activate(true);
  impl_->world.note_awake(*s);
}

// Returns 1 if the offset (dx, dz) from the tile points to its front or exactly sideways, 0 if it
// points behind, and 2 if the body does not exist.
int GameWorld::is_in_front(BodyKey key, float dx, float dz) const {
  const btRigidBody* body = impl_->body(key);
  if (body == nullptr) return 2;
  const float theta = yaw_of(pose_of(*body).rotation);
  return dx * std::sin(theta) + dz * std::cos(theta) <= 0 ? 1 : 0;
}

std::optional<std::pair<glm::vec3, glm::vec3>> GameWorld::ball_launch_velocity(uint32_t id, glm::vec3& d,
                                                                               float speed) const {
  BodySlot* s = impl_->slot(BodyKey::ball(id));
  const std::optional<float> radius = s ? ball_radius_of(*s->object) : std::nullopt;
  // Directions shorter than about 0.001 are refused, as they cannot be normalised reliably; `d` is
  // then left as it was. Otherwise the caller's `d` becomes a unit vector.
  if (!radius || glm::dot(d, d) <= 1.0000001e-6f) return std::nullopt;
  d = glm::normalize(d);
  // The spin is that of rolling without slipping: along +x at 3 m/s with a radius of 0.5 m, it is
  // -6 rad/s about z.
  return std::pair{d * speed, glm::vec3(d.z * speed / *radius, 0.0f, -d.x * speed / *radius)};
}

bool GameWorld::push_ball(uint32_t id, glm::vec3 direction, float speed) {
  BodySlot* s = impl_->slot(BodyKey::ball(id));
  btRigidBody* body = s ? s->body() : nullptr;
  const auto velocity = body ? ball_launch_velocity(id, direction, speed) : std::nullopt;
  if (!velocity || body->isStaticOrKinematicObject()) return false;
  // Replaces the ball's motion rather than adding to it, so repeated pushes do not build up speed.
  body->setLinearVelocity(to_bullet(velocity->first));
  body->setAngularVelocity(to_bullet_unscaled(velocity->second));
  body->activate(true);
  impl_->world.note_awake(*s);
  return true;
}

std::optional<RayHit> GameWorld::cast_ray(const Ray& ray, ColliderFilter filter) const {
  const float length = glm::length(ray.direction);
  // Written as a negation so that a NaN length is refused along with zero.
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  const float reach = kRayReach / length;  // in units of the direction

  struct Callback : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
    ColliderFilter filter = nullptr;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      if (!ClosestRayResultCallback::needsCollision(proxy)) return false;
      const BodySlot* s = detail::slot_of(*static_cast<const btCollisionObject*>(proxy->m_clientObject));
      // `filter` is called for each candidate that passes Bullet's group check, so it must not be
      // null.
      return s != nullptr && filter(s->user_data);
    }
  };
  const btVector3 from = to_bullet(ray.origin);
  const btVector3 to = to_bullet(ray.origin + ray.direction * reach);
  Callback callback(from, to);
  callback.filter = filter;
  impl_->world.rayTest(from, to, callback);
  if (!callback.hasHit()) return std::nullopt;
  const BodySlot* s = detail::slot_of(*callback.m_collisionObject);
  const std::optional<BodyKey> key = body_key_of(s->user_data);
  if (!key) return std::nullopt;
  // The distance is in lengths of the direction, so origin + direction x distance is the hit point
  // even for a direction that is not a unit vector. With a direction of length 2 and a hit at 10
  // m, reach is 500, the fraction 0.01 and the result 5.
  return RayHit{key->kind, key->id, ColliderHandle{s->index, s->generation}, callback.m_closestHitFraction * reach};
}

// Aims at the centre of the tile hit, not at the point where the ray meets it. Without a tile it
// uses the ground plane, or the origin if the ray misses that too. The result's first value is the
// height, followed by x and z.
LandingPoint GameWorld::landing_point(const Ray& ray, float lift) const {
  if (auto hit = cast_ray(ray, is_tile_collider)) {
    if (auto centre = body_position(hit->collider)) return {centre->y + lift, centre->x, centre->z};
  }
  const glm::vec2 ground = play_base::ray_hit_y_plane(ray.origin, ray.direction, 0.0f).value_or(glm::vec2(0.0f));
  return {0.0f, ground.x, ground.y};
}

bool GameWorld::intersects(const TestShape& shape, const BodyPose& pose, std::optional<ColliderHandle> excluded) const {
  std::unique_ptr<btConvexShape> test_shape;
  if (const auto* cuboid = std::get_if<CuboidShape>(&shape)) {
    test_shape = std::make_unique<btBoxShape>(to_bullet(cuboid->half_extents));
  } else {
    test_shape = std::make_unique<btSphereShape>(std::get<BallShape>(shape).radius * kLengthScale);
  }
  // The probe is not added to the world, so the query disturbs no body.
  btCollisionObject probe;
  probe.setCollisionShape(test_shape.get());
  probe.setWorldTransform(to_transform(pose));

  struct Callback : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* excluded = nullptr;
    bool hit = false;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      return !hit && proxy->m_clientObject != excluded && ContactResultCallback::needsCollision(proxy);
    }
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
      // Bullet also reports points a little apart, with a positive distance. Shapes that merely
      // touch do not count, so an item may stand exactly on the ground or against another.
      if (point.getDistance() < 0) hit = true;
      return 0;
    }
  } callback;
  if (excluded) {
    // A stale handle finds no slot and so excludes nothing.
    if (BodySlot* s = impl_->slot(*excluded)) callback.excluded = s->object.get();
  }
  impl_->world.contactTest(&probe, callback);
  return callback.hit;
}

std::size_t GameWorld::body_count() const { return impl_->body_count; }
float GameWorld::tile_mass() const { return impl_->tile_mass; }
float GameWorld::tile_half_height() const { return impl_->tile_half_height; }
float GameWorld::ball_density() const { return impl_->ball_density; }

void GameWorld::set_full_steps(bool full) { impl_->world.full_steps = full; }

std::size_t GameWorld::slot_count() const { return impl_->slots.size(); }

// The span looks straight into the world's list, so it must not be kept across a step or a call
// that adds, removes or wakes a body.
std::span<const detail::BodySlot* const> GameWorld::awake_slots() const { return impl_->world.awake(); }

// `index` must be below slot_count(). Free slots and the ground have no body and give an empty
// result, so a walk over all slots has to skip those.
std::optional<BodyView> GameWorld::body_at(std::size_t index) const {
  const BodySlot* s = impl_->slots[index].get();
  if (s->body() == nullptr) return std::nullopt;
  return BodyView(s);
}

}  // namespace knockrow
