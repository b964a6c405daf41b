#include "games/knockrow/game_system/play_loop.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "games/knockrow/game_system/headless_renderer.h"
#include "games/knockrow/testing/scenes.h"
#include "klib/task/task.h"
#include "klib/testing/block_on_within.h"
#include "klib/testing/manual_waker.h"

namespace knockrow {
namespace {

// A clock that only moves when told to or when the loop sleeps; it notes whether the world's lock was
// free during each sleep.
class FakeClock final : public PlayClock {
 public:
  uint64_t now = 5'000'000;
  std::vector<uint64_t> sleeps;
  SharedGameSystem* world = nullptr;
  bool locked_while_sleeping = false;

  uint64_t now_us() override { return now; }
  klib::Future<void> sleep_us(uint64_t duration_us) override {
    sleeps.push_back(duration_us);
    locked_while_sleeping |= world != nullptr && world->is_locked();
    now += duration_us;
    co_return;
  }
};

class PlayLoopTest : public ::testing::Test {
 protected:
  void start(const SceneLayout& scene) {
    auto queue = std::make_shared<RenderQueue>();
    world = std::make_shared<SharedGameSystem>(std::in_place, GameWorld(scene), queue);
    clock->world = world.get();
    auto frame = std::make_shared<FrameSlot>();
    frame->set([this] { ++frames; });
    auto [signal, listener] = StopSignal::create();
    stop.emplace(std::move(signal));
    loop.emplace(PlayLoop{std::move(listener), speed, std::make_shared<SoundEngine>(),
                          GameHandles{world, queue, renderer, frame}, clock});
  }
  void tick() {
    ASSERT_TRUE(klib::testing::block_on_within(physics_tick(*loop)).has_value()) << "the tick did not end";
  }
  GameWorld& world_now() { return (*world->try_lock())->world(); }  // between ticks the lock is free

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<TimeSpeedCell> speed = std::make_shared<TimeSpeedCell>(1.0f);
  std::shared_ptr<HeadlessRenderer> renderer = std::make_shared<HeadlessRenderer>();
  std::shared_ptr<SharedGameSystem> world;
  std::optional<StopSignal> stop;
  std::optional<PlayLoop> loop;
  int frames = 0;
};

TEST(TickPeriod, FollowsTheClampedTimeSpeed) {
  struct Case {
    float speed;
    uint64_t period;
  } cases[] = {{1.0f, 16666}, {10.0f, 1666},  {0.1f, 166666},  {2.5f, 6666},
               {20.0f, 1666}, {0.0f, 166666}, {-3.0f, 166666}, {std::numeric_limits<float>::quiet_NaN(), 166666}};
  for (const Case& c : cases) EXPECT_EQ(tick_period_us(clamp_time_speed(c.speed)), c.period) << c.speed;
}

TEST_F(PlayLoopTest, TicksArePacedByThePeriodOfTheTimeSpeed) {
  start(testing::chain_scene(3, 0.035f));
  tick();  // the first tick has no tick before it to wait for
  for (float s : {1.0f, 20.0f, 0.0f}) {
    *speed->lock() = s;
    clock->sleeps.clear();
    tick();
    tick();
    ASSERT_EQ(clock->sleeps.size(), 2u);
    for (uint64_t slept : clock->sleeps) EXPECT_EQ(slept, tick_period_us(clamp_time_speed(s))) << s;
  }
  EXPECT_FALSE(clock->locked_while_sleeping);
}

TEST_F(PlayLoopTest, FirstTickNeverSleepsAndLateTicksRunAtOnce) {
  start(testing::chain_scene(3, 0.035f));
  tick();
  EXPECT_TRUE(clock->sleeps.empty());
  EXPECT_EQ((*world->try_lock())->last_tick, clock->now);

  // Late by more than the period: at once, and the lost time is not made up.
  clock->now += 16666 + 5000;
  tick();
  EXPECT_TRUE(clock->sleeps.empty());
  // Within period / 30 of the tick's time: at once.
  clock->now += 16666 - 555;
  tick();
  EXPECT_TRUE(clock->sleeps.empty());
  // Earlier than that: waits for the rest of the period.
  clock->now += 16666 - 556;
  tick();
  EXPECT_EQ(clock->sleeps, std::vector<uint64_t>{556});
}

TEST_F(PlayLoopTest, StillWorldSendsNothing) {
  start(testing::chain_scene(5, 0.035f));
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(renderer->state().apply_calls, 0u);
  EXPECT_EQ(frames, 0);
}

TEST_F(PlayLoopTest, MovingBodiesSendPosesAndTheLastPoseOfABodyThatStops) {
  start(testing::chain_scene(1, 0.0f));
  world_now().topple_tile(BodyKey::tile(0), true);
  const uint64_t key = BodyKey::tile(0).user_data();
  int ticks = 0;
  size_t applied = 0;
  for (; ticks < 600; ++ticks) {
    tick();
    const auto state = renderer->state();
    if (state.applied.size() == applied) break;  // nothing sent: the tile rests
    applied = state.applied.size();
  }
  ASSERT_LT(ticks, 600);
  EXPECT_GT(applied, 10u);
  const auto state = renderer->state();
  EXPECT_EQ(frames, static_cast<int>(state.apply_calls));
  EXPECT_EQ(state.instances.at(key).updates, applied);
  const BodyView tile = *world_now().body_of(BodyKey::tile(0));
  EXPECT_TRUE(tile.is_sleeping());
  // The instance shows the pose the tile came to rest in.
  EXPECT_EQ(state.instances.at(key).matrix, GameSystem::body_matrix(tile));
  EXPECT_EQ(state.applied.back().op, RenderOp::Moved);
}

// The user data of the bodies moving now, found by a walk over every body.
std::set<uint64_t> moving_now(const GameWorld& world) {
  std::set<uint64_t> moving;
  world.for_each_body([&](const BodyView& b) {
    if (b.linear_velocity() != glm::vec3(0.0f) || b.angular_velocity() != glm::vec3(0.0f)) moving.insert(b.user_data());
  });
  return moving;
}

TEST_F(PlayLoopTest, EveryTickSendsEachBodyThatMovedInRegistryOrder) {
  SceneLayout scene = testing::chain_scene(12, 0.035f);
  scene.balls = {DominoBall{{0.0f, -0.405f}, 0.0f, 0.02f}};
  start(scene);
  // A ball added after a removal takes the freed slot: registry order is not key order.
  ASSERT_TRUE(world_now().remove_item(BodyKey::tile(11)));
  world_now().add_ball(DominoBall{{0.1f, -0.2f}, 0.02f, 0.015f});
  world_now().topple_tile(BodyKey::tile(0), true);

  int ticks = 0;
  std::size_t sent = 0;
  std::set<uint64_t> balls_sent;
  for (; ticks < 900; ++ticks) {
    std::set<uint64_t> moved = moving_now(world_now());
    tick();
    moved.merge(moving_now(world_now()));
    std::vector<RenderUpdate> expected;
    world_now().for_each_body([&](const BodyView& b) {
      if (moved.contains(b.user_data())) {
        expected.push_back(RenderUpdate::pose(RenderOp::Moved, b.key(), GameSystem::body_matrix(b)));
      }
    });
    const auto applied = renderer->state().applied;
    ASSERT_EQ(applied.size() - sent, expected.size()) << "tick " << ticks;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const RenderUpdate& got = applied[sent + i];
      ASSERT_EQ(got.key(), expected[i].key()) << "tick " << ticks << ", record " << i;
      ASSERT_EQ(got.matrix, expected[i].matrix) << "tick " << ticks << ", record " << i;
      if (got.kind == BodyKind::Ball) balls_sent.insert(got.id);
    }
    sent = applied.size();
    if (moved.empty()) break;
  }
  ASSERT_LT(ticks, 900) << "the chain did not come to rest";
  EXPECT_EQ(balls_sent, (std::set<uint64_t>{0, 1}));  // the chain's last tile pushed the first ball
}

// A future that stays pending until opened.
struct Gate {
  bool open = false;
  klib::Waker waker;
  klib::Poll<void> poll(const klib::Waker& w) {
    if (open) return klib::Ready{};
    waker = w;
    return klib::pending;
  }
};

// Applies the queue only once its gate opens, as a GPU upload that takes a while.
class SlowRenderer final : public RenderEditHandle {
 public:
  std::shared_ptr<HeadlessRenderer> inner = std::make_shared<HeadlessRenderer>();
  Gate gate;
  klib::Future<void> apply_updates(RenderQueue& queue) override {
    co_await gate;
    co_await inner->apply_updates(queue);
  }
};

TEST_F(PlayLoopTest, ABodyRemovedAfterATickDoesNotComeBack) {
  start(testing::chain_scene(2, 0.035f));
  auto slow = std::make_shared<SlowRenderer>();
  loop->handles.edit = slow;
  world_now().topple_tile(BodyKey::tile(1), true);

  klib::testing::ManualWaker waker;
  auto fut = physics_tick(*loop);
  ASSERT_TRUE(waker.poll(fut).is_pending());  // the tick waits for the renderer, the world's lock free

  // An editing task removes the moving tile meanwhile.
  {
    auto system = world->try_lock();
    ASSERT_TRUE(system.has_value());
    (*system)->remove_body(BodyKey::tile(1));
  }
  slow->gate.open = true;
  ASSERT_TRUE(waker.poll(fut).is_ready());
  EXPECT_FALSE(slow->inner->state().instances.contains(BodyKey::tile(1).user_data()));
}

TEST_F(PlayLoopTest, LoopEndsWhenStopped) {
  start(testing::chain_scene(2, 0.035f));
  PlayLoop running = std::move(*loop);
  stop.reset();
  ASSERT_TRUE(klib::testing::block_on_within(physics_loop_task(std::move(running))).has_value())  // without a tick
      << "the stopped loop did not end";
  EXPECT_FALSE((*world->try_lock())->last_tick.has_value());
}

}  // namespace
}  // namespace knockrow
