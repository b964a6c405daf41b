#pragma once

// The physics side of a running game: the world, the time of the play loop's last tick, and the queue of
// render updates. Shared behind one AsyncLock by the play loop and the editing tasks, which change bodies
// only through the methods here, so that every change of the world is matched by a record for the
// renderer, queued while the lock is held.
//
//   auto system = co_await shared->lock();
//   BodyKey key = system->add_tile(tile);        // queues an Added record
//   system.unlock();
//   co_await edit->apply_updates(*queue);        // the renderer takes the records

#include <cstdint>
#include <memory>
#include <optional>

#include "games/knockrow/game_system/render_update.h"
#include "games/knockrow/physics/game_world.h"
#include "klib/sync/locks/async_lock.h"

namespace knockrow {

class GameSystem {
 public:
  explicit GameSystem(GameWorld world, std::shared_ptr<RenderQueue> queue = std::make_shared<RenderQueue>());

  GameWorld& world() { return world_; }
  const GameWorld& world() const { return world_; }
  // Reachable without the system's lock: the renderer side drains it on its own.
  const std::shared_ptr<RenderQueue>& render_queue() const { return queue_; }

  // The UI clock (microseconds) at the play loop's last tick; none before the first.
  std::optional<uint64_t> last_tick;

  BodyKey add_tile(const DominoTile& tile);
  BodyKey add_ball(const DominoBall& ball);
  // Queues a removal when the key had a body.
  void remove_body(BodyKey key);
  // Re-creates a removed item under its own key (undo, redo); queues it when it was inserted.
  void restore_item(BodyKey key, const ItemState& item);
  // Queues the ball's new pose when it was resized.
  void resize_ball(BodyKey key, float radius);
  // Places a body directly and queues its pose; a key without a body is skipped.
  void set_item_pose(BodyKey key, const BodyPose& pose);
  // The ground's collider, which every world has.
  ColliderHandle ground_collider() const;

  // The matrix of an item as the renderer draws it, from the item's values: a tile at its height plus
  // half its height, turned by its direction; a ball at its height plus its radius, scaled by the radius
  // of the ball shape its body now has.
  ModelMatrix item_matrix(BodyKey key, const ItemState& item) const;
  // The matrix of a body in its current pose: scaled by a ball's radius, 1 for a tile.
  static ModelMatrix body_matrix(const BodyView& body);

 private:
  GameWorld world_;
  std::shared_ptr<RenderQueue> queue_;
};

using SharedGameSystem = klib::AsyncLock<GameSystem>;

}  // namespace knockrow
