// The game world against Bullet driven directly on the same scene: a spiral track of standing tiles,
// 35 mm apart, and, far outside it, a ball of radius 25 mm. `motion` says what moves: 0 nothing (the world
// at rest), 1 the spiral from its innermost tile, which is toppled, 2 the ball alone, pushed away from the
// spiral at 1 m/s (one body awake among all the sleeping tiles).
// Each run steps at 1/60 s until every body sleeps, or for a window of steps from the topple; it reports the mean,
// median and worst milliseconds per step (processor time of the stepping thread) and the steps taken. The game world
// adds its registry, impact events, rolling loss, per-body sleep times and ground contacts, and leaves out the engine
// work that changes nothing: whole steps while every body sleeps, and the passes over sleeping bodies.
//
//   build/games/knockrow/knockrow_bench --benchmark_filter=Spiral
//
// Running 5,000 tiles until they all sleep takes minutes; the window runs are quick.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "games/knockrow/physics/bullet_units.h"
#include "games/knockrow/physics/game_world.h"
#include "games/knockrow/testing/scenes.h"

namespace knockrow {
namespace {

constexpr float kSpacing = 0.035f;
constexpr float kArmGap = 0.1f;
constexpr int kWindow = 1800;          // 30 s of simulated time
constexpr int kUntilAsleep = 400'000;  // a cap that a falling spiral never reaches
constexpr int kSleepCheckEvery = 60;
constexpr float kBallRadius = 0.025f;
const glm::vec2 kBallAt(25.0f, 0.0f);  // beyond the outermost arm of 100,000 tiles
constexpr float kBallSpeed = 1.0f;     // m/s along +x

enum Motion : int64_t { kAtRest = 0, kToppled = 1, kBallRolling = 2 };

SceneLayout bench_scene(const benchmark::State& state) {
  SceneLayout scene = testing::spiral_scene(static_cast<size_t>(state.range(0)), kSpacing, kArmGap);
  scene.balls = {DominoBall{kBallAt, 0.0f, kBallRadius}};
  return scene;
}

struct StepTimes {
  double total_ms = 0;
  double first_ms = 0;  // the first step finds every contact with the ground
  double worst_ms = 0;
  std::vector<double> each_ms;
  int steps = 0;
  bool asleep = false;
};

// The processor time of this thread, in milliseconds: steps are timed by the work they do, which a busy
// machine does not inflate the way it inflates wall time.
double thread_cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

template <class Step, class AllAsleep>
StepTimes run(int max_steps, Step step, AllAsleep all_asleep) {
  StepTimes t;
  while (t.steps < max_steps) {
    const double start = thread_cpu_ms();
    step();
    const double ms = thread_cpu_ms() - start;
    t.total_ms += ms;
    t.worst_ms = std::max(t.worst_ms, ms);
    t.each_ms.push_back(ms);
    if (t.steps == 0) t.first_ms = ms;
    ++t.steps;
    if (t.steps % kSleepCheckEvery == 0 && all_asleep()) {
      t.asleep = true;
      break;
    }
  }
  return t;
}

// The middle value: a typical step, which a one-off step (Bullet moving a new world's bounds from its
// dynamic tree to its fixed one, a second or so at 100,000 tiles) does not sway.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void report(benchmark::State& state, const StepTimes& t) {
  state.SetIterationTime(t.total_ms / 1000.0);
  state.counters["ms_per_step"] = t.total_ms / t.steps;
  state.counters["ms_per_step_after_first"] = t.steps > 1 ? (t.total_ms - t.first_ms) / (t.steps - 1) : 0.0;
  state.counters["first_ms"] = t.first_ms;
  state.counters["worst_ms"] = t.worst_ms;
  state.counters["median_ms"] = median(t.each_ms);
  state.counters["steps"] = t.steps;
  state.counters["all_asleep"] = t.asleep;
}

void BM_SpiralGameWorld(benchmark::State& state) {
  const SceneLayout scene = bench_scene(state);
  for (auto _ : state) {
    GameWorld world(scene);
    if (state.range(2) == kToppled) world.topple_tile(BodyKey::tile(0), true);
    if (state.range(2) == kBallRolling) world.push_ball(0, glm::vec3(1, 0, 0), kBallSpeed);
    const StepTimes t = run(
        static_cast<int>(state.range(1)), [&] { benchmark::DoNotOptimize(world.step()); },
        [&] {
          bool asleep = state.range(2) == kToppled;  // the other worlds are timed for the whole window
          if (asleep) world.for_each_body([&](const BodyView& b) { asleep &= b.is_sleeping(); });
          return asleep;
        });
    report(state, t);
  }
}

// The same scene on a plain Bullet world with the same parameters. Bullet's own convex-on-plane test
// lets tiles sink (one contact point per step), so the ground is a large static box, Bullet's sturdiest
// way to stand things on. The ball keeps rolling: a plain world has no rolling loss.
class RawBulletSpiral {
 public:
  RawBulletSpiral(const SceneLayout& scene, int64_t motion) {
    gCalculateCombinedFrictionCallback = [](const btCollisionObject* a, const btCollisionObject* b) {
      return (a->getFriction() + b->getFriction()) * btScalar(0.5);
    };
    gCalculateCombinedRestitutionCallback = [](const btCollisionObject* a, const btCollisionObject* b) {
      return (a->getRestitution() + b->getRestitution()) * btScalar(0.5);
    };
    gDeactivationTime = 0.5f;
    world_.setGravity(btVector3(0, -9.81f, 0) * kLengthScale);
    world_.getSolverInfo().m_numIterations = 12;
    world_.setForceUpdateAllAabbs(false);

    ground_.setCollisionShape(&ground_shape_);
    ground_.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, -ground_half_, 0)));
    ground_.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    ground_.setActivationState(ISLAND_SLEEPING);
    ground_.setFriction(1.0f);
    world_.addCollisionObject(&ground_, btBroadphaseProxy::StaticFilter,
                              btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);

    const glm::vec3 half = scene.tile_size / 2.0f;
    tile_shape_ = std::make_unique<btBoxShape>(to_bullet(half));
    const float mass = (half.x * 0.5f) * half.y * half.z;
    btVector3 inertia;
    tile_shape_->calculateLocalInertia(mass, inertia);
    for (const DominoTile& tile : scene.tiles) {
      btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, tile_shape_.get(), inertia);
      info.m_startWorldTransform = btTransform(btQuaternion(btVector3(0, 1, 0), tile.direction),
                                               to_bullet(glm::vec3(tile.pos_xz.x, half.y, tile.pos_xz.y)));
      info.m_friction = 0.5f;
      info.m_linearSleepingThreshold = 0.4f * kLengthScale;
      info.m_angularSleepingThreshold = 0.5f;
      auto body = std::make_unique<btRigidBody>(info);
      body->setActivationState(ISLAND_SLEEPING);
      world_.addRigidBody(body.get());
      bodies_.push_back(std::move(body));
    }
    add_ball(scene.balls[0], scene.ball_density, motion == kBallRolling);
    if (motion != kToppled) return;
    // The first tile toppled as GameWorld::topple_tile does.
    const float theta = scene.tiles[0].direction;
    const btVector3 omega = btVector3(-std::cos(theta), 0, std::sin(theta)) * 31.415928f;
    const float half_r = glm::length(half) / 2.0f;
    bodies_[0]->setAngularVelocity(omega);
    bodies_[0]->setLinearVelocity(btVector3(-omega.z() * half_r, 0, omega.x() * half_r) * kLengthScale);
    bodies_[0]->activate(true);
  }
  // A ball as the game world makes one: friction 0.9, restitution 0.3, continuous collision, asleep.
  void add_ball(const DominoBall& ball, float density, bool pushed) {
    ball_shape_ = std::make_unique<btSphereShape>(ball.radius * kLengthScale);
    const float mass = ball.radius * ball.radius * ball.radius * 4.1887903f * density * 0.0625f;
    btVector3 inertia;
    ball_shape_->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, ball_shape_.get(), inertia);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(),
                                             to_bullet(glm::vec3(ball.pos_xz.x, ball.radius, ball.pos_xz.y)));
    info.m_friction = 0.9f;
    info.m_restitution = 0.3f;
    info.m_linearSleepingThreshold = 0.4f * kLengthScale;
    info.m_angularSleepingThreshold = 0.5f;
    auto body = std::make_unique<btRigidBody>(info);
    body->setCcdMotionThreshold(ball.radius * kLengthScale * 0.5f);
    body->setCcdSweptSphereRadius(ball.radius * kLengthScale * 0.9f);
    body->setActivationState(ISLAND_SLEEPING);
    world_.addRigidBody(body.get());
    if (pushed) {
      // Rolling along +x, as GameWorld::push_ball sets it.
      body->setLinearVelocity(btVector3(kBallSpeed, 0, 0) * kLengthScale);
      body->setAngularVelocity(btVector3(0, 0, -kBallSpeed / ball.radius));
      body->activate(true);
    }
    bodies_.push_back(std::move(body));
  }

  ~RawBulletSpiral() {
    for (auto& body : bodies_) world_.removeRigidBody(body.get());
    world_.removeCollisionObject(&ground_);
  }

  void step() { world_.stepSimulation(1.0f / 60.0f, 0); }
  bool all_asleep() const {
    return std::all_of(bodies_.begin(), bodies_.end(),
                       [](const auto& b) { return b->getActivationState() == ISLAND_SLEEPING; });
  }

 private:
  const btScalar ground_half_ = 2000;
  btDefaultCollisionConfiguration config_;
  btCollisionDispatcher dispatcher_{&config_};
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_{&dispatcher_, &broadphase_, &solver_, &config_};
  btBoxShape ground_shape_{btVector3(ground_half_, ground_half_, ground_half_)};
  btCollisionObject ground_;
  std::unique_ptr<btBoxShape> tile_shape_;
  std::unique_ptr<btSphereShape> ball_shape_;
  std::vector<std::unique_ptr<btRigidBody>> bodies_;
};

void BM_SpiralRawBullet(benchmark::State& state) {
  const SceneLayout scene = bench_scene(state);
  // The game world's contact hook is process-wide; a plain world does without it.
  const ContactStartedCallback hook = gContactStartedCallback;
  gContactStartedCallback = nullptr;
  for (auto _ : state) {
    RawBulletSpiral world(scene, state.range(2));
    report(state, run(
                      static_cast<int>(state.range(1)), [&] { world.step(); },
                      [&] { return state.range(2) == kToppled && world.all_asleep(); }));
  }
  gContactStartedCallback = hook;
}

void spiral_args(benchmark::internal::Benchmark* b) {
  b->Args({1000, kWindow, kToppled})->Args({5000, kWindow, kToppled})->Args({20000, kWindow, kToppled});
  b->Args({1000, kUntilAsleep, kToppled})->Args({5000, kUntilAsleep, kToppled});
  // The scene's cap: 5 s at rest (timed throughout, though all sleep), the first 10 s of its fall, and 5 s
  // of the ball rolling alone.
  b->Args({100'000, kWindow / 6, kAtRest})->Args({100'000, kWindow / 3, kToppled});
  b->Args({100'000, kWindow / 6, kBallRolling});
  b->ArgNames({"tiles", "max_steps", "motion"})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

// What a player waits for when a scene opens for play and when it is reset or left: building the world of
// the spiral, and dropping it.
void BM_SpiralGameWorldBuildAndDrop(benchmark::State& state) {
  const SceneLayout scene = testing::spiral_scene(static_cast<size_t>(state.range(0)), kSpacing, kArmGap);
  double build_ms = 0, drop_ms = 0;
  for (auto _ : state) {
    const double start = thread_cpu_ms();
    auto world = std::make_unique<GameWorld>(scene);
    const double built = thread_cpu_ms();
    world.reset();
    const double dropped = thread_cpu_ms();
    build_ms += built - start;
    drop_ms += dropped - built;
    state.SetIterationTime((dropped - start) / 1000.0);
  }
  state.counters["build_ms"] = build_ms / double(state.iterations());
  state.counters["drop_ms"] = drop_ms / double(state.iterations());
}
BENCHMARK(BM_SpiralGameWorldBuildAndDrop)
    ->ArgName("tiles")
    ->Arg(20'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SpiralGameWorld)->Apply(spiral_args);
BENCHMARK(BM_SpiralRawBullet)->Apply(spiral_args);

}  // namespace
}  // namespace knockrow
