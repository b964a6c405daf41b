#pragma once

// The rigid-body world of one scene, on Bullet: a fixed ground, one dynamic body per tile and per ball,
// stepped at 1/60 s.
//
//   GameWorld world(scene);                  // tile n of scene.tiles is BodyKey::tile(n), likewise balls
//   world.topple_tile(BodyKey::tile(0), true);
//   for (;;) for (const ImpactEvent& e : world.step()) play(e);
//   std::optional<ItemState> now = world.item_state(BodyKey::tile(3));
//
// Everything is in metres, seconds and radians at this boundary. On top of the engine the world keeps the
// mapping from scene items to bodies, the masses of tiles and balls, a rolling loss of balls after every
// step, the read-back of a body as a scene item and the primitives play and editing act with. Bodies are
// kept in the world's own registry, whose order (slot order; a freed slot is reused by the next body) is
// the order every walk over the bodies takes.
//
// A world has no lock of its own: its owner (GameSystem) guards it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "games/knockrow/physics/body_key.h"
#include "games/knockrow/physics/impact_event.h"
#include "games/knockrow/physics/ray.h"
#include "games/knockrow/types/scene_layout.h"

namespace knockrow {

namespace detail {
struct BodySlot;
}

inline constexpr float kTimeStep = 1.0f / 60.0f;

// A rotation about +y by `angle` radians: the identity when (angle / 2)^2 <= 2^-46.
glm::quat yaw_rotation(float angle);
// The heading of a rotation: atan2(2(qy qw - qx qz), qx^2 + qw^2 - qy^2 - qz^2).
float yaw_of(const glm::quat& rotation);

struct BodyPose {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

using ItemState = std::variant<DominoTile, DominoBall>;

struct RayHit {
  BodyKind kind = BodyKind::Ground;
  uint32_t id = 0;
  ColliderHandle collider;
  float distance = 0.0f;  // the hit lies at origin + distance x direction
};

using ColliderFilter = bool (*)(uint64_t user_data);

// A shape tested for overlap with the world's colliders (metres).
struct CuboidShape {
  glm::vec3 half_extents{0.0f};
};
struct BallShape {
  float radius = 0.0f;
};
using TestShape = std::variant<CuboidShape, BallShape>;

// Where a new item lands on what the ray meets: `height` is its base.
struct LandingPoint {
  float height = 0.0f;
  float x = 0.0f;
  float z = 0.0f;
};

// One tile or ball body, read in metres. It reads the live body: use it only while the world is held.
class BodyView {
 public:
  uint64_t user_data() const;
  BodyKey key() const;
  ColliderHandle collider() const;
  BodyPose pose() const;
  glm::vec3 linear_velocity() const;
  glm::vec3 angular_velocity() const;
  bool is_sleeping() const;
  float mass() const;
  // The radius of a ball's shape; none for a tile.
  std::optional<float> ball_radius() const;

 private:
  friend class GameWorld;
  explicit BodyView(const detail::BodySlot* slot) : slot_(slot) {}
  const detail::BodySlot* slot_;
};

class GameWorld {
 public:
  // The world of `scene`: its tiles, then its balls, with the scene's tile size and ball density. Nothing
  // else of the scene is read; gravity is always (0, -9.81, 0).
  explicit GameWorld(const SceneLayout& scene);
  GameWorld(GameWorld&&) noexcept;
  GameWorld& operator=(GameWorld&&) noexcept;
  ~GameWorld();

  // Adds a body under the kind's next id. Running out of ids is fatal ("tile id overflowed").
  BodyKey add_tile(const DominoTile& tile);
  BodyKey add_ball(const DominoBall& ball);
  // Re-creates the body of a known item under its own id (undo, redo). False when the key has a body or
  // the item is not of the key's kind.
  bool insert_item(BodyKey key, const ItemState& item);
  // False when the key had no body.
  bool remove_item(BodyKey key);

  // One step of kTimeStep; the impacts in the order the engine reported their contacts. A step leaves out
  // the engine's work that could change nothing: all of it while every body sleeps and none was woken, and
  // its passes over sleeping bodies that leave them as they are.
  std::vector<ImpactEvent> step();
  // With full steps on (off by default), every step does all of the engine's work. What a world shows is
  // the same either way; on, a world can be checked against one that leaves work out.
  void set_full_steps(bool full);

  // The item in its current pose: a tile for tile keys, a ball for ball keys.
  std::optional<ItemState> item_state(BodyKey key) const;
  std::optional<BodyView> body_of(BodyKey key) const;
  std::optional<ColliderHandle> collider_of(BodyKey key) const;
  // The translation of the collider's parent body; none for the ground or a stale handle.
  std::optional<glm::vec3> body_position(ColliderHandle collider) const;

  // A new body for the ball with the new radius, at the same ground position and height; none when the
  // radius is within 1e-6 of the current one or the key is not a ball.
  std::optional<DominoBall> resize_ball(BodyKey key, float radius);
  // Sets the density every ball's mass follows; bodies are not woken.
  void set_ball_density(float density);
  // Places a body directly (no velocities involved). False when the key has no body.
  bool set_item_pose(BodyKey key, const BodyPose& pose);

  // Wakes a tile and turns it about its horizontal local x axis at 10 pi rad/s: forward, its top moves
  // along its local -z axis.
  void topple_tile(BodyKey key, bool forward);
  // 1 when (dx, dz) points against the tile's facing (sin yaw, cos yaw), else 0; 2 when the key has no
  // body.
  int is_in_front(BodyKey key, float dx, float dz) const;
  // The velocities of a ball rolling along `direction` (normalised in place) at `speed`: none when the
  // key is not a ball or the direction is shorter than 1e-3.
  std::optional<std::pair<glm::vec3, glm::vec3>> ball_launch_velocity(uint32_t id, glm::vec3& direction,
                                                                      float speed) const;
  // Gives the ball those velocities and wakes it. False when there are none.
  bool push_ball(uint32_t id, glm::vec3 direction, float speed);

  // The nearest collider along the ray that the filter accepts.
  std::optional<RayHit> cast_ray(const Ray& ray, ColliderFilter filter) const;
  // The spot the ray points at for a new item: on a tile it hits, that tile's centre, `lift` above it (half
  // a tile's height: the top of an upright tile); else where the ray meets the ground (the origin when it
  // never does), at height 0.
  LandingPoint landing_point(const Ray& ray, float lift) const;
  // Whether the shape at the pose overlaps any collider of the world but `excluded`.
  bool intersects(const TestShape& shape, const BodyPose& pose, std::optional<ColliderHandle> excluded) const;

  // The tile and ball bodies in registry order.
  template <class F>
  void for_each_body(F&& f) const {
    const std::size_t n = slot_count();
    for (std::size_t i = 0; i < n; ++i) {
      if (auto body = body_at(i)) f(*body);
    }
  }
  // The bodies that may be moving, in no particular order: those awake after the last step and those
  // woken or added awake since. Every other body sleeps and has no velocity.
  template <class F>
  void for_each_awake_body(F&& f) const {
    for (const detail::BodySlot* slot : awake_slots()) f(BodyView(slot));
  }
  std::size_t body_count() const;

  float tile_mass() const;
  float tile_half_height() const;
  float ball_density() const;

 private:
  std::size_t slot_count() const;
  std::optional<BodyView> body_at(std::size_t slot) const;
  std::span<const detail::BodySlot* const> awake_slots() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace knockrow
