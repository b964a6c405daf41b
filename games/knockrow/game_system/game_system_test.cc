#include "games/knockrow/game_system/game_system.h"

#include <cmath>

#include <gtest/gtest.h>

namespace knockrow {
namespace {

GameSystem make_system() {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}};
  scene.balls = {DominoBall{{0.3f, 0.0f}, 0.0f, 0.025f}};
  return GameSystem(GameWorld(scene));
}

TEST(RenderUpdate, MatricesAreTranslationRotationScaleColumnMajor) {
  GameSystem system = make_system();
  // A ball: its radius on the diagonal, its centre in the last column.
  const ModelMatrix ball = system.item_matrix(BodyKey::ball(0), DominoBall{{1.0f, 2.0f}, 0.5f, 0.025f});
  const ModelMatrix expected_ball{0.025f, 0, 0, 0, 0, 0.025f, 0, 0, 0, 0, 0.025f, 0, 1.0f, 0.525f, 2.0f, 1.0f};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(ball[i], expected_ball[i], 1e-7f) << i;

  // A tile turned by d about +y, standing at height 0.1.
  const float d = 0.7f;
  const ModelMatrix tile = system.item_matrix(BodyKey::tile(0), DominoTile{{-1.0f, 3.0f}, d, 0.1f});
  const float expected[16] = {std::cos(d), 0, -std::sin(d), 0, 0,     1,      0,    0,
                              std::sin(d), 0, std::cos(d),  0, -1.0f, 0.125f, 3.0f, 1.0f};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(tile[i], expected[i], 1e-6f) << i;
}

TEST(GameSystem, EveryChangeOfTheWorldQueuesItsRecord) {
  GameSystem system = make_system();
  RenderQueue& queue = *system.render_queue();

  const BodyKey tile = system.add_tile(DominoTile{{0.5f, 0.5f}, 0.0f, 0.0f});
  const BodyKey ball = system.add_ball(DominoBall{{0.5f, 1.0f}, 0.0f, 0.03f});
  system.resize_ball(ball, 0.04f);
  system.set_item_pose(tile, BodyPose{glm::vec3(0.0f, 0.2f, 0.0f), yaw_rotation(0.5f)});
  system.remove_body(tile);
  std::vector<RenderUpdate> records = queue.take();
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(records.size(), 5u);

  EXPECT_EQ(records[0].op, RenderOp::Added);
  EXPECT_EQ(records[0].key(), BodyKey::tile(1));
  EXPECT_EQ(records[0].matrix, system.item_matrix(tile, DominoTile{{0.5f, 0.5f}, 0.0f, 0.0f}));
  EXPECT_EQ(records[1].op, RenderOp::Added);
  EXPECT_EQ(records[1].key(), BodyKey::ball(1));
  EXPECT_FLOAT_EQ(records[1].matrix[0], 0.03f);
  EXPECT_EQ(records[2].op, RenderOp::Moved);  // the resized ball, scaled by its new radius
  EXPECT_FLOAT_EQ(records[2].matrix[0], 0.04f);
  EXPECT_FLOAT_EQ(records[2].matrix[13], 0.04f);
  EXPECT_EQ(records[3].op, RenderOp::Moved);
  EXPECT_FLOAT_EQ(records[3].matrix[13], 0.2f);
  EXPECT_EQ(records[4].op, RenderOp::Removed);
  EXPECT_EQ(records[4].key(), tile);

  // Restoring brings the item back under its key.
  system.restore_item(tile, DominoTile{{0.5f, 0.5f}, 0.0f, 0.0f});
  records = queue.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].op, RenderOp::Added);
  EXPECT_EQ(records[0].key(), tile);
}

TEST(GameSystem, ChangesThatDoNothingQueueNothing) {
  GameSystem system = make_system();
  system.remove_body(BodyKey::tile(9));                 // no such body
  system.restore_item(BodyKey::tile(0), DominoTile{});  // it exists
  system.restore_item(BodyKey::ball(5), DominoTile{});  // a tile under a ball key
  system.resize_ball(BodyKey::ball(0), 0.025f);         // its radius already
  system.resize_ball(BodyKey::tile(0), 0.05f);          // not a ball
  system.set_item_pose(BodyKey::ball(3), BodyPose{});   // no such body
  EXPECT_TRUE(system.render_queue()->empty());
  EXPECT_EQ(system.ground_collider(), *system.world().collider_of(BodyKey::ground()));
}

}  // namespace
}  // namespace knockrow
