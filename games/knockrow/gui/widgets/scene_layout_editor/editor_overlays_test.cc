/*
 * Checks the overlay geometry and the resolving of marks to bodies. The first tests call the pure
 * functions with hand-computed values; the later ones build a small GameWorld from MarkedScene and
 * recognise each marker by the position of its tip. Since marks without an item are skipped, the
 * expected markers are counted by what is left, not by the mark's place.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/constants.hpp>

namespace knockrow::gui {
namespace {

// Compares corner by corner in the order tip, then the two base corners, so a triangle with its
// base corners swapped fails too.
void expect_corners(const TriggerMarker& m, const std::array<glm::vec3, 3>& want, const std::string& what) {
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.corners[i][c], want[i][c], 1e-6f) << what << " corner " << i << "." << c;
  }
  EXPECT_EQ(m.color, kTriggerColor) << what;
}

TEST(TriggerTriangle, PointsTheWayTheItemFallsOrRolls) {
  const DominoTile tile{{1.0f, 2.0f}, 0.0f, 0.0f};
  struct Case {
    std::string what;
    ItemState item;
    TriggerMark mark;
    std::array<glm::vec3, 3> want;
  };
  // Left at its defaults: the tile falls the way it faces, here +z.
  TriggerMark backward;
  TriggerMark forward;
  forward.forward = true;
  TriggerMark ball_mark;
  TriggerMark ball_east;
  // A quarter turn: sine 1 and cosine 0 give the direction +x.
  ball_east.ball_angle = glm::half_pi<float>();
  // Every item is 0.05 in size, the balls through twice their radius of 0.025. That gives a half
  // length of 0.00625, a half width of 0.0125 and a lift of 0.005 over the top, so items standing
  // at height 0 have their triangle at 0.055.
  const std::vector<Case> cases{
      {"tile, backward",
       tile,
       backward,
       {{{1, 0.055f, 2.00625f}, {0.9875f, 0.055f, 1.99375f}, {1.0125f, 0.055f, 1.99375f}}}},
      {"tile, forward",
       tile,
       forward,
       {{{1, 0.055f, 1.99375f}, {1.0125f, 0.055f, 2.00625f}, {0.9875f, 0.055f, 2.00625f}}}},
      {"ball, no angle",
       DominoBall{{0, 0}, 0.0f, 0.025f},
       ball_mark,
       {{{0, 0.055f, 0.00625f}, {-0.0125f, 0.055f, -0.00625f}, {0.0125f, 0.055f, -0.00625f}}}},
      // A quarter turn points the tip to +x; a raised ball lifts the triangle with it.
      {"ball, angle pi/2, raised",
       DominoBall{{0, 0}, 0.1f, 0.025f},
       ball_east,
       {{{0.00625f, 0.155f, 0}, {-0.00625f, 0.155f, 0.0125f}, {-0.00625f, 0.155f, -0.0125f}}}},
  };
  // The tolerance in expect_corners absorbs the float rounding of sine and cosine, such as a
  // cosine of pi/2 that is not exactly 0.
  for (const Case& c : cases) expect_corners(trigger_triangle(c.item, c.mark, 0.05f), c.want, c.what);
}

TrackEdit track_with_line(uint32_t id, std::vector<glm::vec2> line) {
  TrackEdit t;
  t.id = id;
  t.line = std::move(line);
  return t;
}

TEST(CurveTrackLines, OneLinePerTrackTheSelectedOneWideAndOrange) {
  const std::vector<TrackEdit> tracks{track_with_line(1, {{0, 0}, {1, 0}}), track_with_line(2, {{0, 1}, {1, 1}}),
                                      track_with_line(3, {})};
  // The selection is a position in the list, not a track id: 1 picks the second track, whose id is
  // 2.
  const std::vector<CurveLine> lines = curve_track_lines(tracks, 1);
  ASSERT_EQ(lines.size(), 3u);  // an empty track still has its (empty) line
  EXPECT_EQ(lines[0].points, tracks[0].line);
  EXPECT_EQ(lines[0].color, glm::vec4(0.2f, 0.7f, 0.9f, 1.0f));
  EXPECT_EQ(lines[0].width, 1.0f);
  EXPECT_EQ(lines[1].points, tracks[1].line);
  EXPECT_EQ(lines[1].color, glm::vec4(1.0f, 0.6f, 0.1f, 1.0f));
  EXPECT_EQ(lines[1].width, 2.5f);
  EXPECT_TRUE(lines[2].points.empty());
  // With nothing selected no line may be wide, whatever its place.
  for (const CurveLine& l : curve_track_lines(tracks, std::nullopt)) EXPECT_EQ(l.width, 1.0f);
}

// A world of two explicit tiles (keys tile 0, 1), a track tile (tile 2) and a ball (ball 0).
struct MarkedScene {
  MarkedScene() {
    // The order fixes the keys: the third tile becomes world tile 2, which the track entry below
    // refers to. The x positions 1, 0, 3 and the ball's -1 all differ, so a tip's x tells which
    // item was marked.
    scene.tiles = {DominoTile{{1, 2}, 0, 0}, DominoTile{{0, 0}, 0, 0}, DominoTile{{3, 0}, 0, 0}};
    scene.balls = {DominoBall{{-1, 0}, 0, 0.025f}};
    TrackEdit t;
    t.id = 7;
    // Sample 4 of track 7 is laid as world tile 2; the sample index and the body key differ so
    // that mixing them up shows.
    t.tiles = {TrackTileEntry{BodyKey::tile(2), 4, scene.tiles[2]}};
    tracks.push_back(t);
  }
  // One overload per kind of target, so the tests can list marks of different kinds in one vector.
  static TriggerMark mark(TriggerTarget::Tile t) { return TriggerMark{TriggerTarget{t}}; }
  static TriggerMark mark(TriggerTarget::TrackTile t) { return TriggerMark{TriggerTarget{t}}; }
  static TriggerMark mark(TriggerTarget::Ball b) { return TriggerMark{TriggerTarget{b}}; }

  SceneLayout scene;
  std::vector<TrackEdit> tracks;
};

// Six marks go in and three markers come out, in the order of their marks.
TEST(SceneTriggerMarkers, MarksWhoseItemIsGoneDrawNothingAndKeepTheOthers) {
  MarkedScene s;
  s.scene.triggers = {
      MarkedScene::mark(TriggerTarget::Tile{0}),
      MarkedScene::mark(TriggerTarget::TrackTile{9, 4}),  // its track was deleted
      MarkedScene::mark(TriggerTarget::TrackTile{7, 5}),  // a sample the track no longer lays
      MarkedScene::mark(TriggerTarget::TrackTile{7, 4}),
      MarkedScene::mark(TriggerTarget::Tile{40}),  // no such body
      MarkedScene::mark(TriggerTarget::Ball{0}),
  };
  const GameWorld world(s.scene);
  const std::vector<TriggerMarker> markers = scene_trigger_markers(s.scene, s.tracks, world);
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_NEAR(markers[0].corners[0].x, 1.0f, 1e-5f);  // the tile at (1, 2)
  // The tip lies an eighth of the tile height ahead of the tile's z of 2, so this also relies on
  // the scene's default tile_size.y being 0.05.
  EXPECT_NEAR(markers[0].corners[0].z, 2.00625f, 1e-5f);
  EXPECT_NEAR(markers[1].corners[0].x, 3.0f, 1e-5f);   // the track's tile
  EXPECT_NEAR(markers[2].corners[0].x, -1.0f, 1e-5f);  // the ball
}

TEST(TriggerMarkerInstances, ThePlayedSceneResolvesThroughItsOwnCounts) {
  MarkedScene s;
  // Played: two explicit tiles, then the track's generated tile at world tile 2.
  const std::vector<knockrow::TrackTileEntry> table{{4, 7, 2}};
  // The table maps sample 4 of track 7 to world tile 2, and the counts admit tiles 0 and 1 and
  // ball 0.
  const PlayedTargets played{table, 2, 1};
  const std::vector<TriggerMark> marks{
      MarkedScene::mark(TriggerTarget::Tile{2}),  // a track's tile is no explicit tile of the played scene
      MarkedScene::mark(TriggerTarget::TrackTile{7, 4}),
      MarkedScene::mark(TriggerTarget::Ball{1}),  // past the played balls
      MarkedScene::mark(TriggerTarget::Tile{1}),
  };
  // The world holds three tiles, so Tile{2} has a body and is left out only because of the
  // explicit tile count.
  const GameWorld world(s.scene);
  const std::vector<TriggerMarker> markers = trigger_marker_instances(marks, played, 0.05f, world);
  ASSERT_EQ(markers.size(), 2u);
  // The track's tile comes first, because the mark before it resolved to nothing; the second
  // marker is explicit tile 1 at x 0.
  EXPECT_NEAR(markers[0].corners[0].x, 3.0f, 1e-5f);
  EXPECT_NEAR(markers[1].corners[0].x, 0.0f, 1e-5f);
}

}  // namespace
}  // namespace knockrow::gui
