/*
 * Pairs each change of a body with a render record: the world is changed first, and a record is
 * queued only if the world accepted the change. Added and resized items get their matrix from the
 * item's values, directly placed bodies from the pose the world then reports. A caller that
 * changes bodies through `world()` directly gets no record.
 */
#include "games/knockrow/game_system/game_system.h"

#include <utility>

#include "klib/macros/fatal.h"

namespace knockrow {

GameSystem::GameSystem(GameWorld world, std::shared_ptr<RenderQueue> queue)
    : world_(std::move(world)), queue_(std::move(queue)) {}

ModelMatrix GameSystem::item_matrix(BodyKey key, const ItemState& item) const {
  if (const auto* tile = std::get_if<DominoTile>(&item)) {
    // The item's height is that of its underside, while the matrix needs the centre: height 0.1
    // and half height 0.025 give y = 0.125.
    const glm::vec3 at(tile->pos_xz.x, tile->height + world_.tile_half_height(), tile->pos_xz.y);
    return model_matrix(at, yaw_rotation(tile->direction), 1.0f);
  }
  const auto& ball = std::get<DominoBall>(item);
  const glm::vec3 at(ball.pos_xz.x, ball.height + ball.radius, ball.pos_xz.y);
  const std::optional<BodyView> body = world_.body_of(key);
  // The scale comes from the body, not from `ball.radius`, so the world must be changed before
  // this is called. A key without a ball body gives scale 1.
  const float scale = body ? body->ball_radius().value_or(1.0f) : 1.0f;
  return model_matrix(at, glm::quat(1, 0, 0, 0), scale);
}

ModelMatrix GameSystem::body_matrix(const BodyView& body) {
  const BodyPose pose = body.pose();
  return model_matrix(pose.translation, pose.rotation, body.ball_radius().value_or(1.0f));
}

BodyKey GameSystem::add_tile(const DominoTile& tile) {
  const BodyKey key = world_.add_tile(tile);
  queue_->push(RenderUpdate::pose(RenderOp::Added, key, item_matrix(key, tile)));
  return key;
}

BodyKey GameSystem::add_ball(const DominoBall& ball) {
  const BodyKey key = world_.add_ball(ball);
  queue_->push(RenderUpdate::pose(RenderOp::Added, key, item_matrix(key, ball)));
  return key;
}

void GameSystem::remove_body(BodyKey key) {
  if (world_.remove_item(key)) queue_->push(RenderUpdate::removed(key));
}

void GameSystem::restore_item(BodyKey key, const ItemState& item) {
  if (world_.insert_item(key, item)) queue_->push(RenderUpdate::pose(RenderOp::Added, key, item_matrix(key, item)));
}

void GameSystem::resize_ball(BodyKey key, float radius) {
  if (auto ball = world_.resize_ball(key, radius)) {
    queue_->push(RenderUpdate::pose(RenderOp::Moved, key, item_matrix(key, *ball)));
  }
}

void GameSystem::set_item_pose(BodyKey key, const BodyPose& pose) {
  if (!world_.set_item_pose(key, pose)) return;
  // The body surely exists here, since the world has just placed it; its pose is read back rather
  // than taken from `pose`.
  queue_->push(RenderUpdate::pose(RenderOp::Moved, key, body_matrix(*world_.body_of(key))));
}

ColliderHandle GameSystem::ground_collider() const {
  const std::optional<ColliderHandle> ground = world_.collider_of(BodyKey::ground());
  if (!ground) klib::fatal("internal error: the game world has no ground");
  return *ground;
}

}  // namespace knockrow
