/*
 * Checks both picks: nearby_track against a fixed table of lines and ground points, and pick_item
 * against a small real world, each coroutine being run to its end by block_on.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_pick.h"

#include <vector>

#include <gtest/gtest.h>

#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

TrackEdit line_track(std::vector<glm::vec2> line) {
  TrackEdit t;
  t.line = std::move(line);
  return t;
}

TEST(NearbyTrack, TheNearestLineWithinATenthWinsAndTiesGoToTheLaterTrack) {
  const std::vector<TrackEdit> tracks = {
      line_track({{0, 0}, {1, 0}}),                                // along x
      line_track({{0, 0.05f}, {1, 0.05f}}), line_track({{2, 0}}),  // one point: never near
      line_track({{3, 0}, {3, 0}, {3, 1}}),                        // a zero-length segment first
      line_track({{0, 0}, {1, 0}}),                                // the same line as the first
  };
  struct Case {
    glm::vec2 ground;
    std::optional<std::size_t> want;
  };
  // At (0.5, 0.04) track 0 is 0.04 away but track 1 only 0.01, so 1 wins. At (3.05, 0.5) the
  // zero-length first segment of track 3 gives about 0.5, and its second segment brings the
  // distance down to 0.05.
  for (const Case& c : std::vector<Case>{{{0.5f, 0.04f}, 1},
                                         {{0.5f, -0.02f}, 4},  // a tie between 0 and 4
                                         {{-0.08f, 0.0f}, 4},  // beyond the end: the distance to the end
                                         {{-0.2f, 0.0f}, std::nullopt},
                                         {{2.0f, 0.0f}, std::nullopt},
                                         {{3.05f, 0.5f}, 3},
                                         {{0.5f, 0.2f}, std::nullopt}}) {
    EXPECT_EQ(nearby_track(tracks, c.ground), c.want) << c.ground.x << ", " << c.ground.y;
  }
  // With no tracks the loop never runs, so the result stays empty.
  EXPECT_EQ(nearby_track({}, {0, 0}), std::nullopt);
}

TEST(PickItem, FindsTilesAndBallsButNeverTheGround) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}}};
  scene.balls = {DominoBall{{0.3f, 0.0f}, 0.0f, 0.02f}};
  auto world = std::make_shared<SharedGameSystem>(std::in_place, GameWorld(scene));
  // The rays start at height 1 and point straight down, so x alone decides what is met: the tile
  // at 0, the ball at 0.3, and at 0.6 only ground, which the is_item_collider filter keeps out of
  // the hits.
  auto down_at = [](float x) { return Ray{{x, 1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}; };
  EXPECT_EQ(klib::AppRuntime::block_on(pick_item(world, down_at(0.0f))), BodyKey::tile(0));
  EXPECT_EQ(klib::AppRuntime::block_on(pick_item(world, down_at(0.3f))), BodyKey::ball(0));
  EXPECT_EQ(klib::AppRuntime::block_on(pick_item(world, down_at(0.6f))), std::nullopt);
}

}  // namespace
}  // namespace knockrow::gui
