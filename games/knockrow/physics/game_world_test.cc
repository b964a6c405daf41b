/*
 * Builds small scenes and drives a GameWorld through its public calls, from id and slot
 * bookkeeping to falling tiles, rolling balls, ray casts and overlap queries. Most tests follow
 * one path: lay out a scene, wake something with a topple or a push, step for a bounded number of
 * steps, then read bodies back as poses or scene items. Two tests run a pair of worlds in
 * lockstep, one with full steps on, and compare what can be read from them bit for bit after every
 * step. Expected masses come from formulas kept here, so a change to the world's mass rules has to
 * be made here as well.
 */
#include "games/knockrow/physics/game_world.h"

#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>

#include <gtest/gtest.h>

#include "games/knockrow/testing/scenes.h"

namespace knockrow {
namespace {

using testing::chain_scene;
using testing::spiral_scene;
using testing::tilt_of;

// The volume of a 25 x 50 x 12.5 mm tile divided by 16, about 9.77e-7. The ball formula below has
// the same sixteenth as its factor 0.0625, so tile and ball masses can be compared directly.
constexpr float kTileMass = 0.025f * 0.05f * 0.0125f / 16.0f;
// Half a radian is about 29 degrees.
constexpr float kFallen = 0.5f;  // radians of tilt: a tile leaning on the next or lying

// Sphere volume (4/3 pi is 4.18879) times density times 1/16. Radius 0.025 at density 6 gives
// about 2.45e-5, and doubling the radius makes a ball eight times heavier.
float ball_mass(float r, float density) { return r * r * r * 4.1887903f * density * 0.0625f; }

// Both helpers need a state that holds a value: dereferencing an empty optional is undefined,
// while std::get throws when the item is of the other kind. The reference points into the
// argument, so the result of a temporary item_state() has to be copied or used within the same
// expression; a reference kept from it would dangle.
const DominoTile& tile_of(const std::optional<ItemState>& state) { return std::get<DominoTile>(*state); }
const DominoBall& ball_of(const std::optional<ItemState>& state) { return std::get<DominoBall>(*state); }

// True for a world without bodies, since nothing clears the flag. The ground is not part of the
// walk.
bool all_asleep(const GameWorld& world) {
  bool asleep = true;
  world.for_each_body([&](const BodyView& body) { asleep &= body.is_sleeping(); });
  return asleep;
}

// Steps until every body sleeps, at most `limit` steps; returns the steps taken and adds up the impacts.
int step_until_asleep(GameWorld& world, int limit, std::vector<ImpactEvent>* impacts = nullptr) {
  // The check comes after the step, so a world already at rest still takes one step and returns 1.
  for (int n = 1; n <= limit; ++n) {
    auto events = world.step();
    if (impacts) impacts->insert(impacts->end(), events.begin(), events.end());
    if (all_asleep(world)) return n;
  }
  // One more than the limit, so that a caller's EXPECT_LE(result, limit) fails when the world did
  // not settle.
  return limit + 1;
}

TEST(GameWorld, SceneItemsBecomeBodiesWithTheirIdsAndMasses) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}, DominoTile{{0.1f, 0.0f}, 0.5f, 0.0f}};
  scene.balls = {DominoBall{{0.3f, 0.0f}, 0.0f, 0.025f}};
  scene.ball_density = 6.0f;
  GameWorld world(scene);

  // The ground is not counted: two tiles and one ball.
  EXPECT_EQ(world.body_count(), 3u);
  EXPECT_FLOAT_EQ(world.tile_mass(), kTileMass);
  EXPECT_FLOAT_EQ(world.tile_half_height(), 0.025f);
  EXPECT_FLOAT_EQ(world.body_of(BodyKey::tile(1))->mass(), kTileMass);
  EXPECT_FLOAT_EQ(world.body_of(BodyKey::ball(0))->mass(), ball_mass(0.025f, 6.0f));
  EXPECT_FALSE(world.body_of(BodyKey::tile(2)));
  EXPECT_FALSE(world.body_of(BodyKey::ball(1)));

  std::vector<uint64_t> order;
  world.for_each_body([&](const BodyView& b) { order.push_back(b.user_data()); });
  // The upper 32 bits hold the kind (1 tile, 2 ball) and the lower 32 the id, so this reads tile
  // 0, tile 1, ball 0: the scene's tiles first, then its balls.
  EXPECT_EQ(order, (std::vector<uint64_t>{1ull << 32, 1ull << 32 | 1, 2ull << 32}));

  // Ids are not handed out again; a removed body's slot is reused by the next one.
  EXPECT_TRUE(world.remove_item(BodyKey::tile(0)));
  EXPECT_FALSE(world.remove_item(BodyKey::tile(0)));
  // The new tile takes the freed slot 0 but gets id 2, not 0. Keys held elsewhere, such as in an
  // undo list, therefore can't come to mean another body.
  EXPECT_EQ(world.add_tile(DominoTile{}), BodyKey::tile(2));
  order.clear();
  world.for_each_body([&](const BodyView& b) { order.push_back(b.user_data()); });
  EXPECT_EQ(order, (std::vector<uint64_t>{1ull << 32 | 2, 1ull << 32 | 1, 2ull << 32}));

  // A walk passes over a free slot; a key restored beyond the ids handed out is never handed out again.
  EXPECT_TRUE(world.remove_item(BodyKey::tile(1)));
  order.clear();
  world.for_each_body([&](const BodyView& b) { order.push_back(b.user_data()); });
  EXPECT_EQ(order, (std::vector<uint64_t>{1ull << 32 | 2, 2ull << 32}));
  // Inserting id 7 moves the tile counter past it, so the next tile is 8; without that, a later
  // add_tile could collide with the restored key. Balls count separately: 4 leads to 5.
  EXPECT_TRUE(world.insert_item(BodyKey::tile(7), DominoTile{}));
  EXPECT_EQ(world.add_tile(DominoTile{}), BodyKey::tile(8));
  EXPECT_TRUE(world.insert_item(BodyKey::ball(4), DominoBall{}));
  EXPECT_EQ(world.add_ball(DominoBall{}), BodyKey::ball(5));
}

TEST(GameWorld, EmptySceneHasTheGroundOnly) {
  GameWorld world{SceneLayout{}};
  EXPECT_EQ(world.body_count(), 0u);
  EXPECT_TRUE(world.collider_of(BodyKey::ground()));
  // The ground has a collider that can be named, for example to exclude it from an overlap test,
  // but neither a body position nor an item state.
  EXPECT_FALSE(world.body_position(*world.collider_of(BodyKey::ground())));
  EXPECT_FALSE(world.item_state(BodyKey::ground()));
  EXPECT_TRUE(world.step().empty());
}

TEST(GameWorld, StandingItemsStayAsleep) {
  SceneLayout scene = chain_scene(10, 0.035f);
  scene.balls = {DominoBall{{0.2f, 0.0f}, 0.0f, 0.025f}};
  GameWorld world(scene);
  ASSERT_TRUE(all_asleep(world));
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(world.step().empty());
  EXPECT_TRUE(all_asleep(world));
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(tile_of(world.item_state(BodyKey::tile(i))), scene.tiles[i]);
  EXPECT_EQ(ball_of(world.item_state(BodyKey::ball(0))), scene.balls[0]);
}

TEST(GameWorld, RaisedTileFallsWithoutImpacts) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 1.0f, 0.1f}};
  GameWorld world(scene);
  // An item that starts above the ground is created awake; asleep, it would hang in the air.
  EXPECT_FALSE(world.body_of(BodyKey::tile(0))->is_sleeping());
  std::vector<ImpactEvent> impacts;
  EXPECT_LE(step_until_asleep(world, 600, &impacts), 600);
  EXPECT_TRUE(impacts.empty());  // ground contacts make none
  const DominoTile now = tile_of(world.item_state(BodyKey::tile(0)));
  EXPECT_NEAR(now.height, 0.0f, 1e-3f);
  EXPECT_NEAR(now.direction, 1.0f, 0.05f);
}

TEST(GameWorld, ToppledTileEndsLyingFlat) {
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    GameWorld world(chain_scene(1, 0.0f));
    world.topple_tile(BodyKey::tile(0), forward);
    EXPECT_FALSE(world.body_of(BodyKey::tile(0))->is_sleeping());
    std::vector<ImpactEvent> impacts;
    EXPECT_LE(step_until_asleep(world, 600, &impacts), 600);
    EXPECT_TRUE(impacts.empty());

    const BodyPose pose = world.body_of(BodyKey::tile(0))->pose();
    // A tile is thinnest along its local z axis, so this is the normal of its broad face. An
    // absolute y above 0.99 puts it within about 8 degrees of vertical, whichever side is up.
    const glm::vec3 face = pose.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    EXPECT_GT(std::fabs(face.y), 0.99f);                                    // the broad face lies on the ground
    EXPECT_NEAR(pose.translation.y, 0.0125f / 2.0f, 1e-3f);                 // at half its thickness
    // Negating z for the backward case lets one bound serve both directions.
    EXPECT_LT(forward ? pose.translation.z : -pose.translation.z, -0.01f);  // forward falls along -z
    const DominoTile state = tile_of(world.item_state(BodyKey::tile(0)));
    // The centre of a lying tile is at about 0.00625 m, below the 0.025 m half height of an
    // upright one. Centre minus half height would be about -0.019, yet the height read back must
    // be exactly 0.
    EXPECT_EQ(state.height, 0.0f);
    EXPECT_FLOAT_EQ(state.direction, yaw_of(pose.rotation));
  }
}

TEST(GameWorld, StraightChainFallsCompletely) {
  constexpr uint32_t kTiles = 50;
  GameWorld world(chain_scene(kTiles, 0.035f));
  world.topple_tile(BodyKey::tile(0), true);
  int tile_impacts = 0;
  int steps = 0;
  for (; steps < 1200; ++steps) {
    tile_impacts += static_cast<int>(world.step().size());
    // The fall runs from tile to tile, so the last one is the sign that the chain is done. It is
    // looked at every 30th step only, and the loop below still checks each tile by itself.
    if (steps % 30 == 0 && tilt_of(world.body_of(BodyKey::tile(kTiles - 1))->pose().rotation) > kFallen) break;
  }
  for (uint32_t i = 0; i < kTiles; ++i) {
    EXPECT_GT(tilt_of(world.body_of(BodyKey::tile(i))->pose().rotation), kFallen) << "tile " << i;
  }
  EXPECT_GE(tile_impacts, static_cast<int>(kTiles) - 1);  // at least one per tile that was hit
  RecordProperty("steps", steps);
}

TEST(GameWorld, CurvedTrackFallsCompletely) {
  // A track drawn as a spiral-like arc: 200 tiles laid by the scene's own track expansion.
  std::vector<glm::vec2> path;
  // The angle runs from 0 to 9 radians while the radius grows from 0.4 to 1.48 m. That makes a
  // path of about 8.5 m, room for some 240 tiles at 0.035 m, so cutting the result to 200 leaves a
  // margin.
  for (int i = 0; i <= 180; ++i) {
    const float a = 0.05f * i;
    const float r = 0.4f + 0.12f * a;
    path.emplace_back(r * std::cos(a), r * std::sin(a));
  }
  auto laid = curve_tiles(path, 0.035f, 0.0f);
  ASSERT_TRUE(laid.has_value());
  ASSERT_GE(laid->size(), 200u);
  laid->resize(200);
  SceneLayout scene;
  scene.tiles = *laid;
  GameWorld world(scene);
  world.topple_tile(BodyKey::tile(0), true);
  for (int steps = 0; steps < 2400; ++steps) {
    world.step();
    if (steps % 30 == 0 && tilt_of(world.body_of(BodyKey::tile(199))->pose().rotation) > kFallen) break;
  }
  for (uint32_t i = 0; i < 200; ++i) {
    const BodyPose pose = world.body_of(BodyKey::tile(i))->pose();
    EXPECT_GT(tilt_of(pose.rotation), kFallen) << "tile " << i;
    // A tile lying flat has its centre at 0.00625 m, so this bound allows it to sink by little
    // more than 1 mm.
    EXPECT_GT(pose.translation.y, 0.005f) << "tile " << i << " is not above the ground";
  }
}

TEST(GameWorld, ContactStartBetweenItemsIsOneImpactWithTheBodiesAtThatMoment) {
  // A ball dropped onto the top of a standing tile: the heavier ball's velocity is the impact's.
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}};
  // The ball's lowest point starts at 0.06 m and the tile's top is at 0.05 m. After that 1 cm drop
  // it moves at about sqrt(2 x 9.81 x 0.01) = 0.44 m/s, well over the 0.1 m/s asked for below.
  scene.balls = {DominoBall{{0.0f, 0.0f}, 0.06f, 0.01f}};
  GameWorld world(scene);
  const float m_ball = world.body_of(BodyKey::ball(0))->mass();
  // The impact takes the velocity of the heavier body, so the comparison with ball_v below holds
  // only if the ball outweighs the tile.
  ASSERT_GT(m_ball, kTileMass);

  for (int i = 0; i < 60; ++i) {
    // Read before the step, because the impact describes the bodies as they were when the contact
    // began. A BodyView reads the live body, so after step() it would show the velocities the
    // collision left behind.
    const BodyView ball = *world.body_of(BodyKey::ball(0));
    const BodyView tile = *world.body_of(BodyKey::tile(0));
    const glm::vec3 ball_at = ball.pose().translation, tile_at = tile.pose().translation;
    const glm::vec3 ball_v = ball.linear_velocity(), tile_v = tile.linear_velocity();
    auto impacts = world.step();
    if (impacts.empty()) continue;
    ASSERT_EQ(impacts.size(), 1u);
    const ImpactEvent& e = impacts[0];
    const glm::vec3 mid = (ball_at + tile_at) / 2.0f;
    EXPECT_NEAR(e.position.x, mid.x, 1e-6f);
    EXPECT_NEAR(e.position.y, mid.y, 1e-6f);
    EXPECT_NEAR(e.position.z, mid.z, 1e-6f);
    EXPECT_NEAR(e.velocity.y, ball_v.y, 1e-6f);
    EXPECT_LT(e.velocity.y, -0.1f);
    const glm::vec3 dv = ball_v - tile_v;
    // Half the sum of both masses times the squared relative velocity; it is not the kinetic
    // energy of either body.
    EXPECT_NEAR(e.energy, 0.5f * (m_ball + kTileMass) * glm::dot(dv, dv), 1e-12f);
    return;
  }
  FAIL() << "the ball never touched the tile";
}

// Everything a reader can see of a world after a step, bit for bit: each body's pose, velocities and
// sleep, in registry order, and the step's impacts.
std::vector<uint32_t> observable(const GameWorld& world, const std::vector<ImpactEvent>& impacts) {
  std::vector<uint32_t> bits;
  auto put = [&](std::initializer_list<float> values) {
    // Comparing bit patterns tells +0 from -0 and lets equal NaNs match, neither of which a float
    // comparison does.
    for (float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
  };
  world.for_each_body([&](const BodyView& b) {
    const BodyPose p = b.pose();
    const glm::vec3 v = b.linear_velocity(), w = b.angular_velocity();
    bits.push_back(static_cast<uint32_t>(b.user_data() >> 32));
    bits.push_back(static_cast<uint32_t>(b.user_data()));
    bits.push_back(b.is_sleeping());
    // Each body takes 17 words: two for its key, one for sleep and these 14 floats. With n bodies,
    // a mismatch at index i below 17n belongs to the body at i / 17 in the walk; beyond that, each
    // impact takes 7 words.
    put({p.translation.x, p.translation.y, p.translation.z, p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w,
         v.x, v.y, v.z, w.x, w.y, w.z, b.mass()});
  });
  for (const ImpactEvent& e : impacts) {
    put({e.position.x, e.position.y, e.position.z, e.energy, e.velocity.x, e.velocity.y, e.velocity.z});
  }
  return bits;
}

// A world that leaves out the engine's work that changes nothing (whole steps while all its bodies sleep,
// passes over sleeping bodies) beside one that does it all, both acted on alike: whatever wakes a body
// must bring it back into the steps, or the two part.
TEST(GameWorld, WorkLeftOutChangesNothingThatCanBeSeen) {
  SceneLayout scene = chain_scene(20, 0.035f);
  scene.balls = {DominoBall{{0.0f, -0.75f}, 0.0f, 0.025f}, DominoBall{{0.3f, 0.1f}, 0.0f, 0.02f}};
  GameWorld skipping(scene), stepping(scene);
  // This world is the reference: it does all of the engine's work, so a difference points at
  // something the other one left out.
  stepping.set_full_steps(true);

  struct Action {
    const char* what;
    std::function<void(GameWorld&)> act;
  };
  // The order matters: each action meets the world as the previous ones left it. Tile 10 has to
  // have fallen before it can be lifted, and tile 12 has to be removed before it can be restored.
  const std::vector<Action> actions = {
      {"nothing", [](GameWorld&) {}},
      {"topple the first tile", [](GameWorld& w) { w.topple_tile(BodyKey::tile(0), true); }},
      {"push a ball", [](GameWorld& w) { EXPECT_TRUE(w.push_ball(1, glm::vec3(-1, 0, -1), 0.8f)); }},
      {"add a raised tile", [](GameWorld& w) { w.add_tile(DominoTile{{0.02f, -0.3f}, 0.3f, 0.06f}); }},
      {"lift a lying tile into the air, asleep",
       [](GameWorld& w) {
         BodyPose pose = w.body_of(BodyKey::tile(10))->pose();
         pose.translation.y += 0.1f;
         // Setting a pose doesn't wake the body, so the tile stays hanging until the next action
         // topples it. This checks that a body moved while asleep is picked up where it now is.
         EXPECT_TRUE(w.set_item_pose(BodyKey::tile(10), pose));
       }},
      {"topple the lifted tile", [](GameWorld& w) { w.topple_tile(BodyKey::tile(10), false); }},
      {"remove a tile others lie on", [](GameWorld& w) { EXPECT_TRUE(w.remove_item(BodyKey::tile(12))); }},
      {"restore it raised", [](GameWorld& w) { w.insert_item(BodyKey::tile(12), DominoTile{{0, -0.42f}, 0, 0.04f}); }},
      {"add a standing tile", [](GameWorld& w) { w.add_tile(DominoTile{{0.3f, 0.3f}, 0.0f, 0.0f}); }},
      {"grow the first ball", [](GameWorld& w) { EXPECT_TRUE(w.resize_ball(BodyKey::ball(0), 0.03f)); }},
      {"make balls heavier", [](GameWorld& w) { w.set_ball_density(9.0f); }},
      {"push the grown ball", [](GameWorld& w) { EXPECT_TRUE(w.push_ball(0, glm::vec3(0, 0, 1), 1.2f)); }},
  };
  for (const Action& action : actions) {
    SCOPED_TRACE(action.what);
    action.act(skipping);
    action.act(stepping);
    // Until both have settled, then a while longer: the resting steps are the skipped ones.
    int resting = 0;
    // At most 2400 steps (40 s) per action. The run ends after 90 resting steps in a row (1.5 s),
    // and a body that wakes in between starts the count again.
    for (int n = 0; n < 2400 && resting < 90; ++n) {
      const std::vector<ImpactEvent> a = skipping.step();
      const std::vector<ImpactEvent> b = stepping.step();
      ASSERT_EQ(observable(skipping, a), observable(stepping, b)) << "step " << n;
      // Asking one world is enough: the comparison above has just shown that the sleep flags of
      // both are equal.
      resting = all_asleep(stepping) ? resting + 1 : 0;
    }
    ASSERT_EQ(resting, 90) << "the world did not settle";
  }
}

TEST(GameWorld, WorkLeftOutChangesNothingOnAToppledSpiral) {
  SceneLayout scene = spiral_scene(200, 0.035f, 0.1f);
  scene.balls = {DominoBall{{0.0f, 0.0f}, 0.0f, 0.025f}};
  GameWorld lean(scene), full(scene);
  full.set_full_steps(true);
  // The ball is pushed as the spiral begins to fall, so moving and sleeping bodies are mixed while
  // the two worlds are compared.
  for (GameWorld* w : {&lean, &full}) {
    w->topple_tile(BodyKey::tile(0), true);
    w->push_ball(0, glm::vec3(1, 0, 0.3f), 0.6f);
  }
  for (int n = 0; n < 1200; ++n) {  // 20 s: the whole spiral falls
    const std::vector<ImpactEvent> a = lean.step();
    const std::vector<ImpactEvent> b = full.step();
    ASSERT_EQ(observable(lean, a), observable(full, b)) << "step " << n;
  }
  EXPECT_GT(tilt_of(lean.body_of(BodyKey::tile(199))->pose().rotation), kFallen);
}

TEST(ImpactEvent, RulesOfPositionVelocityAndEnergy) {
  // The velocities differ by 3 m/s along y, which is where the 9 in the energies comes from.
  // Masses 2 and 1 give 0.5 x 3 x 9 = 13.5. A mass of 0 marks a fixed body and adds nothing to the
  // sum.
  const glm::vec3 pa(1, 0, 0), pb(3, 0, 0), va(0, -2, 0), vb(0, 1, 0);
  struct Case {
    float ma, mb;
    glm::vec3 position, velocity;
    float energy;
  } cases[] = {
      {1.0f, 1.0f, {2, 0, 0}, vb, 0.5f * 2.0f * 9.0f},  // equal masses: the midpoint and B's velocity
      {2.0f, 1.0f, {2, 0, 0}, va, 0.5f * 3.0f * 9.0f},  // A heavier: A's velocity
      {0.0f, 1.0f, pb, vb, 0.5f * 1.0f * 9.0f},         // A fixed: heard at B
      {1.0f, 0.0f, pa, va, 0.5f * 1.0f * 9.0f},         // B fixed: heard at A
  };
  for (const Case& c : cases) {
    const ImpactEvent e = make_impact_event({c.ma, pa, va}, {c.mb, pb, vb});
    EXPECT_EQ(e.position, c.position) << c.ma << " " << c.mb;
    EXPECT_EQ(e.velocity, c.velocity) << c.ma << " " << c.mb;
    EXPECT_FLOAT_EQ(e.energy, c.energy) << c.ma << " " << c.mb;
  }
  // Bodies touching at equal velocities make no energy.
  EXPECT_EQ(make_impact_event({1.0f, pa, va}, {1.0f, pb, va}).energy, 0.0f);
}

TEST(GameWorld, SlowBallsStopAndLoseTheirSpin) {
  SceneLayout scene;
  scene.balls = {DominoBall{{0.0f, 0.0f}, 0.0f, 0.025f}, DominoBall{{1.0f, 0.0f}, 0.0f, 0.025f}};
  GameWorld world(scene);

  // 0.001 m/s is below one step's rolling loss (0.14 m/s^2 x 1/60 s): stopped in one step.
  ASSERT_TRUE(world.push_ball(0, glm::vec3(1.0f, 0.0f, 0.0f), 0.001f));
  world.step();
  const BodyView crawling = *world.body_of(BodyKey::ball(0));
  EXPECT_EQ(crawling.linear_velocity().x, 0.0f);
  EXPECT_EQ(crawling.linear_velocity().z, 0.0f);
  EXPECT_EQ(crawling.angular_velocity(), glm::vec3(0.0f));

  // A ball rolling at 0.3 m/s stops within 0.3 / 0.14 s and then falls asleep.
  ASSERT_TRUE(world.push_ball(1, glm::vec3(0.0f, 0.0f, 1.0f), 0.3f));
  EXPECT_LE(step_until_asleep(world, 360), 360);
  const DominoBall rested = ball_of(world.item_state(BodyKey::ball(1)));
  // The y of pos_xz is the world's z. Stopping from 0.3 m/s at 0.14 m/s^2 takes 0.3^2 / (2 x 0.14)
  // = 0.32 m, which lies between the two bounds.
  EXPECT_GT(rested.pos_xz.y, 0.1f);
  EXPECT_LT(rested.pos_xz.y, 0.5f);
}

TEST(GameWorld, BallOperations) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}};
  scene.balls = {DominoBall{{0.5f, -0.5f}, 0.0f, 0.025f}};
  GameWorld world(scene);
  const BodyKey ball = BodyKey::ball(0);

  // Launch velocities: a unit direction, the rolling spin.
  glm::vec3 d(3.0f, 0.0f, 4.0f);
  auto v = world.ball_launch_velocity(0, d, 2.0f);
  ASSERT_TRUE(v);
  EXPECT_EQ(d, glm::vec3(0.6f, 0.0f, 0.8f));
  EXPECT_EQ(v->first, glm::vec3(1.2f, 0.0f, 1.6f));
  EXPECT_NEAR(v->second.x, 0.8f * 2.0f / 0.025f, 1e-3f);
  EXPECT_EQ(v->second.y, 0.0f);
  EXPECT_NEAR(v->second.z, -0.6f * 2.0f / 0.025f, 1e-3f);
  glm::vec3 tiny(0.0009f, 0.0f, 0.0f);
  EXPECT_FALSE(world.ball_launch_velocity(0, tiny, 1.0f));
  glm::vec3 x(1.0f, 0.0f, 0.0f);
  EXPECT_FALSE(world.ball_launch_velocity(1, x, 1.0f));

  // Density: a change re-weighs every ball; the same density changes nothing.
  world.set_ball_density(4.0f + 1e-7f);
  EXPECT_FLOAT_EQ(world.body_of(ball)->mass(), ball_mass(0.025f, 4.0f));
  world.set_ball_density(8.0f);
  EXPECT_FLOAT_EQ(world.body_of(ball)->mass(), ball_mass(0.025f, 8.0f));
  EXPECT_TRUE(world.body_of(ball)->is_sleeping());

  // Resizing keeps place and height; a radius within 1e-6 is no change.
  EXPECT_FALSE(world.resize_ball(ball, 0.025f + 5e-7f));
  EXPECT_FALSE(world.resize_ball(BodyKey::tile(0), 0.05f));
  auto resized = world.resize_ball(ball, 0.05f);
  ASSERT_TRUE(resized);
  // The height of an item is that of its base: the ball still stands on the ground, while its
  // centre rises from 0.025 to 0.05 m.
  EXPECT_EQ(*resized, (DominoBall{{0.5f, -0.5f}, 0.0f, 0.05f}));
  EXPECT_EQ(ball_of(world.item_state(ball)), *resized);
  EXPECT_FLOAT_EQ(world.body_of(ball)->mass(), ball_mass(0.05f, 8.0f));

  // Toppling is for tiles only.
  world.topple_tile(ball, true);
  EXPECT_TRUE(world.body_of(ball)->is_sleeping());
  EXPECT_TRUE(world.push_ball(0, glm::vec3(0.0f, 0.0f, 1.0f), 0.2f));
  EXPECT_FALSE(world.body_of(ball)->is_sleeping());
}

TEST(GameWorld, InsertItemRestoresUnderTheOldId) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.3f, 0.0f}};
  scene.balls = {DominoBall{{0.5f, 0.0f}, 0.0f, 0.02f}};
  GameWorld world(scene);
  const DominoTile tile = tile_of(world.item_state(BodyKey::tile(0)));

  EXPECT_FALSE(world.insert_item(BodyKey::tile(0), tile));  // it exists
  ASSERT_TRUE(world.remove_item(BodyKey::tile(0)));
  EXPECT_FALSE(world.insert_item(BodyKey::tile(0), scene.balls[0]));  // a ball under a tile key
  EXPECT_FALSE(world.insert_item(BodyKey::ground(), scene.balls[0]));
  EXPECT_TRUE(world.insert_item(BodyKey::tile(0), tile));
  EXPECT_EQ(tile_of(world.item_state(BodyKey::tile(0))), tile);
  // Tile 0 had already moved the counter to 1, and restoring an id below the counter leaves it
  // there.
  EXPECT_EQ(world.add_tile(tile), BodyKey::tile(1));  // the counter did not move
}

TEST(GameWorld, FacingAndPosesOfTiles) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}, DominoTile{{1.0f, 2.0f}, 1.0f, 0.25f}};
  GameWorld world(scene);
  // At yaw 0 the tile faces +z, so -z points against it. The edge-on case below has a dot product
  // of 0 and still gives 1, so the boundary belongs to the front.
  EXPECT_EQ(world.is_in_front(BodyKey::tile(0), 0.0f, -1.0f), 1);
  EXPECT_EQ(world.is_in_front(BodyKey::tile(0), 0.0f, 1.0f), 0);
  EXPECT_EQ(world.is_in_front(BodyKey::tile(0), 1.0f, 0.0f), 1);  // edge on counts as in front
  EXPECT_EQ(world.is_in_front(BodyKey::tile(5), 0.0f, 1.0f), 2);

  const BodyPose pose = world.body_of(BodyKey::tile(1))->pose();
  EXPECT_NEAR(pose.translation.y, 0.25f + 0.025f, 1e-6f);
  EXPECT_NEAR(yaw_of(pose.rotation), 1.0f, 1e-6f);
  // (1e-7 / 2)^2 is 2.5e-15, below 2^-46 (about 1.4e-14), so the result is exactly the identity.
  EXPECT_EQ(yaw_rotation(1e-7f), glm::quat(1, 0, 0, 0));

  // A pose gives the centre of the body and an item its base, so y = 0.3 reads back as a height of
  // 0.3 - 0.025 = 0.275.
  ASSERT_TRUE(world.set_item_pose(BodyKey::tile(1), BodyPose{glm::vec3(2.0f, 0.3f, 0.0f), yaw_rotation(-0.5f)}));
  const DominoTile moved = tile_of(world.item_state(BodyKey::tile(1)));
  EXPECT_NEAR(moved.direction, -0.5f, 1e-6f);
  EXPECT_NEAR(moved.height, 0.275f, 1e-6f);
  EXPECT_NEAR(moved.pos_xz.x, 2.0f, 1e-6f);
  EXPECT_FALSE(world.set_item_pose(BodyKey::tile(7), BodyPose{}));
}

TEST(GameWorld, RayCastsFindTheNearestAcceptedCollider) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}};
  scene.balls = {DominoBall{{0.0f, 0.2f}, 0.0f, 0.025f}};
  GameWorld world(scene);
  // Along +z at 2 cm above the ground: the tile first, then the ball.
  const Ray along{glm::vec3(0.0f, 0.02f, -1.0f), glm::vec3(0.0f, 0.0f, 0.5f)};
  auto hit = world.cast_ray(along, is_item_collider);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, BodyKind::Tile);
  EXPECT_EQ(hit->id, 0u);
  EXPECT_EQ(hit->collider, *world.collider_of(BodyKey::tile(0)));
  // The ray starts 1 m before the tile's centre and meets its face 0.00625 m earlier. With a
  // direction of length 0.5 that is 1.9875, not 0.99375 m.
  EXPECT_NEAR(hit->distance, (1.0f - 0.00625f) / 0.5f, 1e-3f);  // in units of the direction

  const Ray beyond{glm::vec3(0.0f, 0.02f, 0.1f), glm::vec3(0.0f, 0.0f, 1.0f)};
  hit = world.cast_ray(beyond, is_item_collider);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, BodyKind::Ball);
  EXPECT_FALSE(world.cast_ray(beyond, is_tile_collider));

  // Straight down onto bare ground: the ground is never an item.
  const Ray down{glm::vec3(3.0f, 1.0f, 3.0f), glm::vec3(0.0f, -1.0f, 0.0f)};
  EXPECT_FALSE(world.cast_ray(down, is_item_collider));
  // A ray without a direction hits nothing, even though it starts right above the tile.
  EXPECT_FALSE(world.cast_ray(Ray{glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f)}, is_item_collider));
}

TEST(GameWorld, LandingPointsStackOnTilesAndElseLieOnTheGround) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.1f, 0.0f}, 0.0f, 0.0f}, DominoTile{{0.3f, 0.0f}, 0.0f, 0.05f}};
  scene.balls = {DominoBall{{0.5f, 0.0f}, 0.0f, 0.025f}};
  GameWorld world(scene);
  const glm::vec3 down{0.0f, -1.0f, 0.0f};
  struct Case {
    Ray ray;
    LandingPoint want;
  };
  // The wanted values are in the order height, x, z. The height on a tile is its centre plus the
  // lift: 0.025 + 0.025 = 0.05 on the ground, and 0.05 + 0.025 + 0.025 = 0.1 for the raised one.
  // The last case expects the world's origin, not that of the ray.
  for (const Case& c : std::vector<Case>{
           {{{0.105f, 1.0f, 0.003f}, down}, {0.05f, 0.1f, 0.0f}},      // on the tile: its centre, lifted to its top
           {{{0.3f, 1.0f, 0.0f}, down}, {0.1f, 0.3f, 0.0f}},           // a raised tile
           {{{0.5f, 1.0f, 0.0f}, down}, {0.0f, 0.5f, 0.0f}},           // balls are passed through
           {{{0.8f, 1.0f, -0.2f}, down * 2.0f}, {0.0f, 0.8f, -0.2f}},  // bare ground
           {{{0.8f, 1.0f, -0.2f}, {1.0f, 0.0f, 0.0f}}, {0.0f, 0.0f, 0.0f}},  // never meets the ground
       }) {
    const LandingPoint p = world.landing_point(c.ray, 0.025f);
    EXPECT_NEAR(p.height, c.want.height, 1e-5f) << c.ray.origin.x;
    EXPECT_NEAR(p.x, c.want.x, 1e-5f) << c.ray.origin.x;
    EXPECT_NEAR(p.z, c.want.z, 1e-5f) << c.ray.origin.x;
  }
}

TEST(GameWorld, ShapesAtPosesIntersectOtherColliders) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}};
  GameWorld world(scene);
  const ColliderHandle tile = *world.collider_of(BodyKey::tile(0));
  const ColliderHandle ground = *world.collider_of(BodyKey::ground());
  // Slightly smaller than a tile's half extents (0.0125, 0.025, 0.00625). Centred at 0.025 m its
  // base is 1 mm above the ground, so standing upright does not count as overlapping it.
  const CuboidShape smaller{glm::vec3(0.012f, 0.024f, 0.006f)};

  EXPECT_TRUE(world.intersects(smaller, BodyPose{glm::vec3(0.005f, 0.025f, 0.0f)}, ground));
  EXPECT_FALSE(world.intersects(smaller, BodyPose{glm::vec3(0.005f, 0.025f, 0.0f)}, tile));
  EXPECT_FALSE(world.intersects(smaller, BodyPose{glm::vec3(0.2f, 0.025f, 0.0f)}, ground));
  EXPECT_TRUE(world.intersects(smaller, BodyPose{glm::vec3(0.2f, 0.0f, 0.0f)}, tile));  // into the ground
  EXPECT_TRUE(world.intersects(BallShape{0.01f}, BodyPose{glm::vec3(0.0f, 0.05f, 0.0f)}, ground));
  // The ball's lowest point is at 0.07 m, 2 cm above the tile's top, so nothing is hit even with
  // no collider excluded.
  EXPECT_FALSE(world.intersects(BallShape{0.01f}, BodyPose{glm::vec3(0.0f, 0.08f, 0.0f)}, std::nullopt));
}

TEST(BodyKey, UserData) {
  EXPECT_EQ(BodyKey::tile(7).user_data(), 1ull << 32 | 7);
  EXPECT_EQ(BodyKey::ball(7).user_data(), 2ull << 32 | 7);
  EXPECT_EQ((BodyKey{static_cast<BodyKind>(3), 9}.user_data()), 0u);  // any other kind is the ground
  EXPECT_EQ(body_key_of(0), BodyKey::ground());
  // The kind bits are 0, the ground's, but the id is not. The ground has the single value 0, so
  // this is no key.
  EXPECT_EQ(body_key_of(5), std::nullopt);
  EXPECT_EQ(body_key_of(3ull << 32 | 1), std::nullopt);
  EXPECT_EQ(body_key_of(2ull << 32 | 0xffffffff), BodyKey::ball(0xffffffff));
  EXPECT_TRUE(is_tile_collider(1ull << 32));
  EXPECT_FALSE(is_tile_collider(2ull << 32));
  EXPECT_TRUE(is_item_collider(2ull << 32));
  EXPECT_FALSE(is_item_collider(0));
}

}  // namespace
}  // namespace knockrow
