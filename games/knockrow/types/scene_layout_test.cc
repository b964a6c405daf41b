/*
 * Checks the scene model in memory, without any encoding: what a new scene contains, how curve
 * tracks get their ids, how trigger marks are removed or replaced, and which launch values apply
 * when a mark gives none. Track ids are handed out from next_id, which both assign_track_ids and
 * take_next_track_id advance and which stops at the largest u32.
 */
#include "games/knockrow/types/scene_layout.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace knockrow {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

TEST(SceneLayoutCreate, NewSceneHasTheDefaultSettingsAndIsStampedNow) {
  // The clock is read on both sides of the call, so the stamps can be bounded without knowing the
  // exact time.
  const uint64_t before = unix_millis_now();
  const SceneLayout scene = SceneLayout::create();
  const uint64_t after = unix_millis_now();

  EXPECT_GE(scene.id.time, before);
  EXPECT_LE(scene.id.time, after);
  for (uint64_t t : {scene.created_at, scene.modified_at, scene.accessed_at}) {
    // The expected order is before, id time, scene times, after: the id must not be stamped later
    // than the scene's own times.
    EXPECT_GE(t, scene.id.time);
    EXPECT_LE(t, after);
  }
  // The defaults are spelled out as literals, so changing one in the type fails here instead of
  // passing unnoticed.
  EXPECT_EQ(scene.name, "");
  EXPECT_EQ(scene.gravity, glm::vec3(0.0f, -9.81f, 0.0f));
  EXPECT_EQ(scene.scale, 1.0f);
  EXPECT_EQ(scene.tile_size, glm::vec3(0.025f, 0.05f, 0.0125f));
  EXPECT_EQ(scene.ball_radius, 0.025f);
  EXPECT_EQ(scene.ball_density, 4.0f);
  EXPECT_EQ(scene.camera.pos, glm::vec3(0.0f, 0.5f, 0.5f));
  EXPECT_EQ(scene.camera.yaw, 0.0f);
  EXPECT_EQ(scene.camera.pitch, 0.7853982f);
  EXPECT_EQ(scene.ambient_light, 0.6f);
  EXPECT_EQ(scene.main_light, 1.0f);
  EXPECT_EQ(scene.curve_spacing, 0.04f);
  EXPECT_EQ(scene.curve_angle_offset, 0.0f);
  EXPECT_EQ(scene.next_id, 0u);
  EXPECT_EQ(scene.trigger_interval_ms, 0u);
  EXPECT_TRUE(scene.tiles.empty());
  EXPECT_TRUE(scene.balls.empty());
  EXPECT_TRUE(scene.curve_tracks.empty());
  EXPECT_TRUE(scene.triggers.empty());
}

TEST(SceneLayoutCreate, ScenesMadeTogetherDifferInTheirRandomPart) {
  const SceneLayout a = SceneLayout::create();
  const SceneLayout b = SceneLayout::create();
  // Two scenes made in the same millisecond can share the time part of the id, so the random part
  // has to tell them apart.
  EXPECT_NE(a.id.rand, b.id.rand);
  EXPECT_NE(a.id, b.id);
}

// An id of 0 in `ids` stands for a track that has none yet.
struct AssignCase {
  const char* name;
  std::vector<uint32_t> ids;
  uint32_t next_id;
  std::vector<uint32_t> want_ids;
  uint32_t want_next_id;
};

TEST(SceneLayoutAssignTrackIds, NumbersUnassignedTracksAfterTheLargestId) {
  // The counter is first raised to the largest id in use, then increased for each zero. For {0, 5,
  // 0} with next_id 2 it becomes 5, so the zeros turn into 6 and 7 and next_id ends at 7. At the
  // u32 maximum it stays put instead of wrapping to 0, so further tracks share that id.
  const AssignCase cases[] = {
      {"fills zeros in list order", {0, 5, 0}, 2, {6, 5, 7}, 7},
      {"all assigned, next_id already larger", {3, 9}, 20, {3, 9}, 20},
      {"all assigned, next_id raised to the largest", {3, 9}, 1, {3, 9}, 9},
      {"no tracks", {}, 4, {}, 4},
      {"only unassigned", {0, 0}, 0, {1, 2}, 2},
      {"counter saturates", {kMaxU32, 0, 0}, 0, {kMaxU32, kMaxU32, kMaxU32}, kMaxU32},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    SceneLayout scene;
    scene.next_id = c.next_id;
    for (uint32_t id : c.ids) scene.curve_tracks.push_back(CurveTrackData{.id = id});
    scene.assign_track_ids();
    std::vector<uint32_t> ids;
    for (const CurveTrackData& t : scene.curve_tracks) ids.push_back(t.id);
    EXPECT_THAT(ids, ElementsAreArray(c.want_ids));
    EXPECT_EQ(scene.next_id, c.want_next_id);
  }
}

TEST(SceneLayoutTakeNextTrackId, IncrementsAndSaturates) {
  SceneLayout scene;
  scene.next_id = 6;
  // The counter holds the last id given out, not the next free one: it is increased first and then
  // returned, so 6 yields 7.
  EXPECT_EQ(scene.take_next_track_id(), 7u);
  EXPECT_EQ(scene.next_id, 7u);
  scene.next_id = kMaxU32;
  EXPECT_EQ(scene.take_next_track_id(), kMaxU32);
  EXPECT_EQ(scene.next_id, kMaxU32);
}

// The group number labels the marks, so the tests can see which ones survive and in what order.
TriggerMark mark(TriggerTarget target, uint32_t group) { return TriggerMark{.target = target, .group = group}; }

TEST(SceneLayoutRemoveTrigger, DropsOnlyMarksOfTheSameTarget) {
  const TriggerTarget tile5{TriggerTarget::Tile{5}};
  const TriggerTarget ball5{TriggerTarget::Ball{5}};
  const TriggerTarget track2_5{TriggerTarget::TrackTile{2, 5}};
  const TriggerTarget track2_6{TriggerTarget::TrackTile{2, 6}};
  const TriggerTarget track3_5{TriggerTarget::TrackTile{3, 5}};

  SceneLayout scene;
  // The target track2_5 appears twice, in groups 1 and 5, so removal has to go through the whole
  // list and not stop at the first match.
  scene.triggers = {mark(tile5, 0),    mark(track2_5, 1), mark(ball5, 2),
                    mark(track2_6, 3), mark(track3_5, 4), mark(track2_5, 5)};

  // A Tile and a Ball target with the same number are different; so are track tiles that differ in
  // track or index.
  scene.remove_trigger(track2_5, std::nullopt);
  EXPECT_THAT(scene.triggers, ElementsAre(mark(tile5, 0), mark(ball5, 2), mark(track2_6, 3), mark(track3_5, 4)));

  scene.remove_trigger(tile5, std::nullopt);
  EXPECT_THAT(scene.triggers, ElementsAre(mark(ball5, 2), mark(track2_6, 3), mark(track3_5, 4)));
}

TEST(SceneLayoutRemoveTrigger, ReplacesEveryMarkOfTheTargetWithOneAtTheEnd) {
  const TriggerTarget tile1{TriggerTarget::Tile{1}};
  const TriggerTarget ball1{TriggerTarget::Ball{1}};
  SceneLayout scene;
  scene.triggers = {mark(tile1, 0), mark(ball1, 1), mark(tile1, 2)};

  // Both marks of tile1 go, and the new one is added after ball1 instead of taking over the first
  // one's place.
  scene.remove_trigger(tile1, mark(tile1, 9));
  EXPECT_THAT(scene.triggers, ElementsAre(mark(ball1, 1), mark(tile1, 9)));
}

TEST(TriggerMark, AbsentBallLaunchValuesTakeTheirDefaults) {
  // Neither launch value is set, so the getters supply 0 and 0.55; once set, the stored values are
  // returned instead.
  TriggerMark m;
  EXPECT_EQ(m.launch_angle(), 0.0f);
  EXPECT_EQ(m.launch_speed(), 0.55f);
  m.ball_angle = 1.5f;
  m.ball_speed = 2.0f;
  EXPECT_EQ(m.launch_angle(), 1.5f);
  EXPECT_EQ(m.launch_speed(), 2.0f);
}

}  // namespace
}  // namespace knockrow
