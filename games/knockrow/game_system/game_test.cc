/*
 * Tests the game with a headless renderer, so neither a GPU nor an audio device is needed. The
 * play loop and the frame requests run on other threads, so their effects are awaited with
 * `eventually` and counted in atomics. The marker tasks are instead run to their end, with a time
 * limit, so their markers and frames can be checked exactly right after.
 */
#include "games/knockrow/game_system/game.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "games/knockrow/game_system/headless_renderer.h"
#include "games/knockrow/testing/instant_clock.h"
#include "games/knockrow/testing/scenes.h"
#include "klib/task/task.h"
#include "klib/testing/block_on_within.h"
#include "klib/testing/eventually.h"

namespace knockrow {
namespace {

using testing::InstantClock;
using klib::testing::eventually;

// Calls `play()` twice on a game whose audio opener fails, then drops the game and waits for the
// loop to end.
TEST(Game, PlayStartsOneLoopThatEndsWithTheGameAndTriesTheOutputOnce) {
  auto renderer = std::make_shared<HeadlessRenderer>();
  std::atomic<int> opened{0};
  GameOptions options{std::make_shared<InstantClock>(), [&](AudioPlayback&) -> std::expected<void, std::string> {
                        ++opened;
                        return std::unexpected("SDL2: no default output device");
                      }};
  // Held by pointer so that the test can drop the game while its loop still runs.
  auto game = std::make_unique<Game>(testing::chain_scene(3, 0.035f), renderer, options);
  std::atomic<int> frames{0};
  game->on_frame()->set([&] { ++frames; });
  (*game->world()->try_lock())->world().topple_tile(BodyKey::tile(0), true);

  EXPECT_FALSE(game->is_playing());
  game->play();
  game->play();
  EXPECT_TRUE(game->is_playing());
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(game->world().use_count(), 2);  // the game and one loop
  ASSERT_TRUE(game->playback().has_value());
  // The failing opener never touched the playback, which exists all the same.
  EXPECT_EQ(game->playback()->sample_rate, 0u);

  EXPECT_TRUE(eventually([&] { return frames.load() >= 3; }));
  // The loop handed the renderer the bodies of the initial scene, though no item was added through
  // `GameSystem`.
  EXPECT_TRUE(renderer->state().instances.contains(BodyKey::tile(0).user_data()));

  // A weak pointer, so that the test itself does not keep the world alive.
  std::weak_ptr<SharedGameSystem> world = game->world();
  game.reset();
  EXPECT_TRUE(eventually([&] { return world.expired(); }));  // the loop let go of the world
}

TEST(Game, CameraReachesRendererAndListenerAndAsksForAFrame) {
  auto renderer = std::make_shared<HeadlessRenderer>();
  Game game(SceneLayout{}, renderer);
  std::atomic<int> frames{0};
  game.on_frame()->set([&] { ++frames; });
  // A quarter turn of yaw, where the listener's lateral axis must be (cos, sin) = (0, 1).
  const CameraSettings camera{glm::vec3(1.0f, 2.0f, 3.0f), std::numbers::pi_v<float> / 2, 0.3f};
  game.set_camera(camera);
  EXPECT_EQ(renderer->state().camera, camera);
  const kmedia::SoundListener listener = *game.sound()->listener()->lock();
  EXPECT_NEAR(listener.lateral_axis.x, 0.0f, 1e-6f);
  EXPECT_NEAR(listener.lateral_axis.y, 1.0f, 1e-6f);
  EXPECT_EQ(listener.position, camera.pos);
  EXPECT_EQ(listener.velocity, glm::vec3(0.0f));
  // The callback runs on a worker thread, so the frame may arrive after `set_camera` has returned.
  EXPECT_TRUE(eventually([&] { return frames.load() == 1; }));

  // Without a callback there is nothing to ask.
  game.on_frame()->set(nullptr);
  // `has_callback()` is false now, so this returns before it spawns a job.
  game.request_frame();
}

TEST(Game, TapMarkers) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.2f, -0.3f}, 0.0f, 0.0f}};
  auto renderer = std::make_shared<HeadlessRenderer>();
  Game game(scene, renderer);
  std::atomic<int> frames{0};
  game.on_frame()->set([&] { ++frames; });
  auto markers = [&] { return renderer->state().markers; };
  // Straight down onto the tile, 0.01 beside its centre in x, so that the point hit and the tile's
  // place differ.
  const Ray at_tile{glm::vec3(0.21f, 1.0f, -0.3f), glm::vec3(0.0f, -1.0f, 0.0f)};
  // Drops 1 while moving 0.5 in x, so from (1, 1, 1) it meets the ground at x = 1.5, z = 1.
  const Ray at_ground{glm::vec3(1.0f, 1.0f, 1.0f), glm::vec3(0.5f, -1.0f, 0.0f)};
  // Points up from above the ground, so it meets neither an item nor the ground.
  const Ray at_sky{glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f)};
  auto click = [&](const Ray& ray) {
    ASSERT_TRUE(klib::testing::block_on_within(show_click_marker_task(game.world(), game.on_frame(), renderer, ray))
                    .has_value())
        << "the click marker task did not end";
  };
  auto press = [&](const Ray& ray) {
    ASSERT_TRUE(klib::testing::block_on_within(show_ground_marker_task(game.world(), game.on_frame(), renderer, ray))
                    .has_value())
        << "the ground marker task did not end";
  };

  // The editor's tap marks the tile's place, not the point hit; or the ground; or nothing.
  click(at_tile);
  click(at_ground);
  click(at_sky);
  ASSERT_EQ(markers().size(), 2u);
  EXPECT_EQ(markers()[0], glm::vec2(0.2f, -0.3f));
  EXPECT_EQ(markers()[1], glm::vec2(1.5f, 1.0f));
  // One frame per marker: the tap at the sky ended without asking for one.
  EXPECT_EQ(frames.load(), 2);

  // The play view's press marks the ground only.
  press(at_tile);
  press(at_ground);
  // Just one more than before, since the press on the tile left no marker.
  ASSERT_EQ(markers().size(), 3u);
  EXPECT_EQ(markers()[2], glm::vec2(1.5f, 1.0f));
  EXPECT_EQ(frames.load(), 3);
}

TEST(Camera, MoveRelative) {
  // Each case gives the start, yaw and steps, then the expected position. The last one moves by
  // nothing and is still lifted from -0.2 to 0.
  struct Case {
    glm::vec3 pos;
    float yaw, forward, side;
    glm::vec3 moved;
  } cases[] = {
      {{0, 1, 0}, 0.0f, 1.0f, 0.0f, {0, 1, -1}},
      {{0, 1, 0}, 0.0f, 0.0f, 1.0f, {1, 1, 0}},
      {{0, 1, 0}, std::numbers::pi_v<float> / 2, 1.0f, 0.0f, {1, 1, 0}},
      {{0, -0.2f, 0}, 0.0f, 0.0f, 0.0f, {0, 0, 0}},  // lifted to the ground
  };
  for (const Case& c : cases) {
    CameraSettings camera{c.pos, c.yaw, 0.5f};
    EXPECT_EQ(move_relative(camera, c.forward, c.side), c.moved.y);
    // Compared with a tolerance because the cosine of a float quarter turn is not exactly 0; the
    // height involves no trigonometry and is compared exactly.
    EXPECT_NEAR(camera.pos.x, c.moved.x, 1e-6f);
    EXPECT_NEAR(camera.pos.z, c.moved.z, 1e-6f);
    EXPECT_EQ(camera.pitch, 0.5f);
  }
}

}  // namespace
}  // namespace knockrow
