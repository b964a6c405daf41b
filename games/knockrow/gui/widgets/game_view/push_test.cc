/*
 * Checks the push rules first as plain arithmetic on charges and vectors, then through a physics
 * world holding one tile and one ball. The asynchronous calls are run to completion with block_on,
 * so each expectation sees the finished push. Velocities are read back through PushWorld's
 * helpers, which take the world's lock again after the push has released it.
 */
#include "games/knockrow/gui/widgets/game_view/push.h"

#include <chrono>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "klib/task/task.h"

namespace knockrow::gui {
namespace push_test {

using std::chrono::milliseconds;

// Half of the 0.7 s gives charge 0.5 and so 0.55 + 0.5 * 0.95 = 1.025 m/s. The last two cases pin
// the clamping: 5 s still counts as 1 and a negative time as 0.
TEST(PushStrength, ATapIsSlowAndAFullChargeAfterSevenTenthsOfASecond) {
  struct Case {
    milliseconds held;
    float speed;
  };
  for (const Case& c : {Case{milliseconds(0), 0.55f}, Case{milliseconds(350), 1.025f}, Case{milliseconds(700), 1.5f},
                        Case{milliseconds(5000), 1.5f}, Case{milliseconds(-20), 0.55f}}) {
    EXPECT_NEAR(push_strength(charge_of(c.held)), c.speed, 1e-6f) << c.held.count();
  }
}

TEST(PushDirection, FollowsTheHitUnlessNearTheTopThenTheRayThenTheCamera) {
  const glm::vec2 forward = camera_forward(0.0f);
  EXPECT_EQ(forward, glm::vec2(0.0f, -1.0f));
  struct Case {
    const char* name;
    glm::vec3 v, ray;
    glm::vec2 want;
  };
  // The results are compared exactly because push_direction returns the chosen components
  // unscaled: the side hit gives back v's own (0.02, 0.01).
  for (const Case& c : {
           Case{"side hit: away from the hit point", {0.02f, 0.0f, 0.01f}, {-1, -1, 0}, {0.02f, 0.01f}},
           Case{"near the top: along the ray", {0.001f, -0.025f, 0.0f}, {0.0f, -1.0f, 0.5f}, {0.0f, 0.5f}},
           Case{"near the top, ray nearly vertical: the camera's forward",
                {0.001f, -0.025f, 0.0f},
                {0.01f, -1.0f, 0.0f},
                forward},
       }) {
    EXPECT_EQ(push_direction(c.v, c.ray, forward), c.want) << c.name;
  }
}

struct PushWorld {
  PushWorld() {
    SceneLayout scene = SceneLayout::create();
    // The tile stands half a metre from the ball, so a ray aimed at one passes clear of the other.
    scene.tiles = {DominoTile{{0.5f, 0}, 0, 0}};
    scene.balls = {DominoBall{{0, 0}, 0, 0.025f}};
    world = std::make_shared<SharedGameSystem>(GameSystem(GameWorld(scene)));
  }
  // Read under the world's lock: a BodyView reads the live body.
  glm::vec3 linear_velocity(BodyKey key) {
    // The guard lives until the velocity has been copied out. The key must name an existing body,
    // as the result of body_of is dereferenced unchecked.
    auto system = klib::AppRuntime::block_on(world->lock());
    return system->world().body_of(key)->linear_velocity();
  }
  glm::vec3 angular_velocity(BodyKey key) {
    auto system = klib::AppRuntime::block_on(world->lock());
    return system->world().body_of(key)->angular_velocity();
  }
  std::shared_ptr<SharedGameSystem> world;
};

TEST(PushBody, ABallRollsOffAtTheStrengthAndATileToppleAwayFromTheRay) {
  PushWorld w;
  // Hits the ball on its -x side, level with its centre: it rolls along +x.
  const Ray side{{-1.0f, 0.025f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  // The ray meets the ball at x = -0.025, so centre minus hit point is (0.025, 0, 0) and the whole
  // 1.025 m/s goes into x.
  EXPECT_TRUE(klib::AppRuntime::block_on(push_body(w.world, side, camera_forward(0), push_strength(0.5f))));
  const glm::vec3 v = w.linear_velocity(BodyKey::ball(0));
  EXPECT_NEAR(v.x, push_strength(0.5f), 1e-5f);
  EXPECT_NEAR(v.z, 0.0f, 1e-5f);

  const Ray at_tile{{0.5f, 0.02f, 1.0f}, {0.0f, 0.0f, -1.0f}};
  EXPECT_TRUE(klib::AppRuntime::block_on(push_body(w.world, at_tile, camera_forward(0), 0.55f)));
  EXPECT_GT(glm::length(w.angular_velocity(BodyKey::tile(0))), 1.0f);

  // Nothing on the ray: nothing hit.
  const Ray empty{{-1.0f, 0.5f, 2.0f}, {0.0f, -1.0f, 0.0f}};
  EXPECT_FALSE(klib::AppRuntime::block_on(push_body(w.world, empty, camera_forward(0), 0.55f)));
}

TEST(AimLine, HalfAMetreFromTheBallsCentreOnlyOverABall) {
  PushWorld w;
  const Ray side{{-1.0f, 0.025f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  const std::optional<AimLine> line = klib::AppRuntime::block_on(aim_line(w.world, side, camera_forward(0)));
  ASSERT_TRUE(line);
  EXPECT_NEAR(glm::distance(line->from, glm::vec2(0, 0)), 0.0f, 1e-5f);
  // The offset from hit point to centre is just 0.025 long, yet the line measures 0.5: its length
  // does not depend on where the ball was hit.
  EXPECT_NEAR(glm::distance(line->to, glm::vec2(0.5f, 0)), 0.0f, 1e-4f);
  EXPECT_EQ(klib::AppRuntime::block_on(press_marker_point(w.world, side)), std::optional(glm::vec2(0, 0)));

  const Ray at_tile{{0.5f, 0.02f, 1.0f}, {0.0f, 0.0f, -1.0f}};
  // The same ray does push the tile in the test above; the aim line and the marker are for balls.
  EXPECT_FALSE(klib::AppRuntime::block_on(aim_line(w.world, at_tile, camera_forward(0))));
  EXPECT_FALSE(klib::AppRuntime::block_on(press_marker_point(w.world, at_tile)));
}

}  // namespace push_test
}  // namespace knockrow::gui
