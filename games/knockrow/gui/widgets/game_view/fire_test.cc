/*
 * Tests the firing of trigger marks in two halves: the pure ordering and resolving on hand-made
 * tables, then the launching task on a small real world. The tasks are run to their end on the
 * test's thread, and their effect is read back as body velocities. The world is never stepped by
 * the tests, so what they read is what the launches set.
 */
#include "games/knockrow/gui/widgets/game_view/fire.h"

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "klib/task/task.h"

namespace knockrow::gui {
namespace fire_test {

TriggerMark tile_mark(uint32_t index, uint32_t group, bool forward = false) {
  return TriggerMark{TriggerTarget{TriggerTarget::Tile{index}}, forward, group, std::nullopt, std::nullopt};
}
TriggerMark ball_mark(uint32_t index, uint32_t group) {
  return TriggerMark{TriggerTarget{TriggerTarget::Ball{index}}, false, group, std::nullopt, std::nullopt};
}
TriggerMark track_mark(uint32_t track, uint32_t index, uint32_t group) {
  return TriggerMark{TriggerTarget{TriggerTarget::TrackTile{track, index}}, false, group, std::nullopt, std::nullopt};
}

ResolvedMark tile_at(uint32_t id) { return ResolvedMark{BodyKind::Tile, id, std::nullopt, std::nullopt, false}; }

TEST(FireOrder, SortsStablyByGroupAndDropsMarksThatNameNoBody) {
  // Each entry reads as place in the track, track id, world tile id: track 7 owns tiles 3 and 4,
  // right after the scene's three own tiles.
  const std::vector<knockrow::TrackTileEntry> track_tiles{{0, 7, 3}, {1, 7, 4}};
  const PlayedTargets targets{track_tiles, 3, 1};
  struct Case {
    const char* name;
    std::vector<TriggerMark> marks;
    std::vector<ResolvedMark> want;
  };
  const std::vector<Case> cases{
      {"groups 2, 1, 1 fire B, C, A",
       {tile_mark(0, 2), tile_mark(1, 1), tile_mark(2, 1)},
       {tile_at(1), tile_at(2), tile_at(0)}},
      {"a tile past the scene's own tiles (a track tile's id) is dropped",
       {tile_mark(3, 0), tile_mark(2, 0)},
       {tile_at(2)}},
      {"track tiles resolve through the table",
       {track_mark(7, 1, 0), track_mark(7, 2, 0), track_mark(8, 0, 0)},
       {tile_at(4)}},
      {"balls below the scene's count",
       {ball_mark(1, 0), ball_mark(0, 0)},
       {ResolvedMark{BodyKind::Ball, 0, std::nullopt, std::nullopt, false}}},
      {"groups compare unsigned", {tile_mark(0, 0xFFFF'FFFFu), tile_mark(1, 0)}, {tile_at(1), tile_at(0)}},
  };
  for (const Case& c : cases) EXPECT_EQ(fire_order(c.marks, targets), c.want) << c.name;

  // Longer lists keep the same stable order.
  std::vector<TriggerMark> many;
  // Odd i go to group 0 and even i to group 1, so the k-th mark fired is i = 2k + 1 for the first
  // fifteen: fired[1] comes from i = 3 and has id 0. The even ones follow from fired[15] on.
  for (uint32_t i = 0; i < 30; ++i) many.push_back(tile_mark(i % 3, i % 2 == 0 ? 1 : 0));
  const std::vector<ResolvedMark> fired = fire_order(many, PlayedTargets{{}, 3, 0});
  ASSERT_EQ(fired.size(), 30u);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(fired[i].id, (2 * i + 1) % 3) << i;
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(fired[15 + i].id, (2 * i) % 3) << i;
}

// Three standing tiles far apart and one ball, in a world of their own.
std::shared_ptr<SharedGameSystem> fire_world() {
  // Each call builds a new world with its bodies at rest, so one run's launches cannot show up in
  // the next.
  SceneLayout scene = SceneLayout::create();
  scene.tiles = {DominoTile{{0, 0}, 0, 0}, DominoTile{{1, 0}, 0, 0}, DominoTile{{2, 0}, 0, 0}};
  scene.balls = {DominoBall{{3, 0}, 0, 0.025f}};
  return std::make_shared<SharedGameSystem>(GameSystem(GameWorld(scene)));
}

// Takes the world's lock itself, so a caller that already holds it would wait on itself. A body
// that is gone counts as not moving.
bool moving(SharedGameSystem& world, BodyKey key) {
  auto system = klib::AppRuntime::block_on(world.lock());
  const std::optional<BodyView> body = system->world().body_of(key);
  return body && glm::length(body->angular_velocity()) > 0.0f;
}

TEST(FireSequence, FiresInOrderTheIntervalApartWithTheWorldUnlockedBetween) {
  for (uint32_t interval : {0u, 250u}) {
    auto world = fire_world();
    std::vector<std::chrono::milliseconds> slept;
    std::vector<std::vector<bool>> moving_at_sleep;
    // Stands in for the timer: it notes the requested wait and which tiles move at that moment,
    // then returns at once. It takes the world's lock through `moving`, so a sequence that slept
    // with the lock held would hang here.
    FireSleep sleep = [&](std::chrono::milliseconds d) -> klib::Future<void> {
      slept.push_back(d);
      // The world is not locked while the sequence sleeps.
      moving_at_sleep.push_back(
          {moving(*world, BodyKey::tile(0)), moving(*world, BodyKey::tile(1)), moving(*world, BodyKey::tile(2))});
      co_return;
    };
    const std::vector<TriggerMark> marks{tile_mark(0, 2), tile_mark(1, 1), tile_mark(2, 1)};
    klib::AppRuntime::block_on(fire_sequence_task(fire_order(marks, PlayedTargets{{}, 3, 1}), world, interval, sleep));
    for (uint32_t t = 0; t < 3; ++t) EXPECT_TRUE(moving(*world, BodyKey::tile(t))) << interval << " " << t;
    if (interval == 0) {
      EXPECT_TRUE(slept.empty());
    } else {
      // Three marks have two gaps, so two sleeps. The first sees only tile 1 moving, the second
      // tiles 1 and 2; tile 0, in group 2, starts after the last sleep.
      EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                               std::chrono::milliseconds(250)}));
      // B first, then C, then A.
      EXPECT_EQ(moving_at_sleep, (std::vector<std::vector<bool>>{{false, true, false}, {false, true, true}}));
    }
  }
}

TEST(FireSequence, ABallMarkWithoutValuesRollsAlongZAtTheDefaultSpeed) {
  auto world = fire_world();
  TriggerMark angled = ball_mark(0, 0);
  angled.ball_angle = 1.5707964f;
  angled.ball_speed = 1.0f;
  struct Case {
    TriggerMark mark;
    glm::vec3 velocity;
  };
  // Both cases push the same ball in the same world, so the second also shows that a launch
  // replaces the velocity: a sum would keep the first case's 0.55 along z. The expected spins are
  // 0.55 / 0.025 = 22 and 1 / 0.025 = 40 radians per second.
  for (const Case& c : {Case{ball_mark(0, 0), {0, 0, 0.55f}}, Case{angled, {1.0f, 0, 0}}}) {
    klib::AppRuntime::block_on(fire_sequence_task(fire_order(std::vector{c.mark}, PlayedTargets{{}, 3, 1}), world, 0));
    // Released at the end of each pass, before the next case's sequence asks for the lock.
    auto system = klib::AppRuntime::block_on(world->lock());
    const std::optional<BodyView> ball = system->world().body_of(BodyKey::ball(0));
    ASSERT_TRUE(ball);
    EXPECT_NEAR(glm::distance(ball->linear_velocity(), c.velocity), 0.0f, 1e-5f);
    // Rolling, not sliding: the spin matches the speed over the radius.
    EXPECT_NEAR(glm::length(ball->angular_velocity()), glm::length(c.velocity) / 0.025f, 1e-2f);
  }
}

TEST(FireSequence, AMarkWhoseBodyIsGoneDoesNothingAndTheRestStillFire) {
  auto world = fire_world();
  {
    // The inner scope gives the lock back before the sequence runs, which otherwise could never
    // take it.
    auto system = klib::AppRuntime::block_on(world->lock());
    system->remove_body(BodyKey::tile(0));
  }
  // Built by hand because `fire_order` would drop ball 5, the world having one ball; the task
  // itself has to cope with ids that name nothing.
  std::vector<ResolvedMark> marks{tile_at(0), ResolvedMark{BodyKind::Ball, 5, std::nullopt, std::nullopt, false},
                                  tile_at(1)};
  klib::AppRuntime::block_on(fire_sequence_task(std::move(marks), world, 0));
  EXPECT_TRUE(moving(*world, BodyKey::tile(1)));
  // Tile 2 has no mark, so it shows that the launches touch only the bodies they name.
  EXPECT_FALSE(moving(*world, BodyKey::tile(2)));
}

}  // namespace fire_test
}  // namespace knockrow::gui
