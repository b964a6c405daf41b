/*
 * Checks the deciding functions of the selection code on hand-made tracks and a small world, with
 * no renderer and no jobs. The first two tests run tables of cases, where `what` names the case in
 * a failure message.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_select.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace knockrow::gui {
namespace {

// Each id serves as both body key and sample index, and the poses stay default, as the functions
// tested with these tracks look at keys alone.
TrackEdit track_of(std::vector<uint32_t> tile_ids) {
  TrackEdit t;
  for (const uint32_t id : tile_ids) t.tiles.push_back(TrackTileEntry{BodyKey::tile(id), id, DominoTile{}});
  return t;
}

TEST(TapSelection, DecidesBetweenItemTrackAndNothing) {
  // Track 0 holds tiles 10 and 11 and track 1 holds tile 12; tile 3 is in neither.
  const std::vector<TrackEdit> tracks{track_of({10, 11}), track_of({12})};
  const BodyKey free_tile = BodyKey::tile(3);
  struct Case {
    std::string what;
    std::optional<std::size_t> nearby;
    std::optional<BodyKey> hit;
    TapSelection want;
  };
  const std::vector<Case> cases{
      {"a tile of the nearby track: that tile", 0, BodyKey::tile(11), {BodyKey::tile(11), std::nullopt}},
      {"a tile of another track: the nearby track", 1, BodyKey::tile(10), {std::nullopt, 1}},
      {"a free tile near a track: the tile", 0, free_tile, {free_tile, std::nullopt}},
      {"a ball far from tracks: the ball", std::nullopt, BodyKey::ball(0), {BodyKey::ball(0), std::nullopt}},
      {"a track's tile far from every line: the tile",
       std::nullopt,
       BodyKey::tile(12),
       {BodyKey::tile(12), std::nullopt}},
      {"ground near a line: the track", 1, std::nullopt, {std::nullopt, 1}},
      {"ground far from everything: nothing", std::nullopt, std::nullopt, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(tap_selection(tracks, c.nearby, c.hit), c.want) << c.what;
}

TEST(WholeTrackOf, OnlyExactlyOneFullyCoveredTrackCounts) {
  // Track 2 has no tiles. Keys {0, 2, 1, 9} cover {1, 2} whatever their order, while {1, 3, 4}
  // miss tile 2 of track 0 and so leave track 1.
  const std::vector<TrackEdit> tracks{track_of({1, 2}), track_of({3, 4}), track_of({})};
  auto keys = [](std::vector<uint32_t> ids) {
    std::vector<BodyKey> out;
    for (const uint32_t id : ids) out.push_back(BodyKey::tile(id));
    return out;
  };
  struct Case {
    std::string what;
    std::vector<BodyKey> keys;
    std::optional<std::size_t> want;
  };
  const std::vector<Case> cases{
      {"one track with free tiles", keys({0, 2, 1, 9}), 0},
      {"two tracks", keys({1, 2, 3, 4}), std::nullopt},
      {"one track whole, another in part", keys({1, 3, 4}), 1},
      {"no track, and the empty track never counts", keys({}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_track_of(tracks, c.keys), c.want) << c.what;
}

TEST(KeysInRect, TakesBallsInBallModeAndTilesOtherwiseEdgesIncluded) {
  SceneLayout scene;
  // Tile 2 lies outside at x 0.6 > 0.5, and ball 1 at x -0.25 < 0. The edge values are exact in
  // binary, so the inclusive comparisons need no tolerance.
  scene.tiles = {DominoTile{{0, 0}, 0, 0}, DominoTile{{0.5f, 0.25f}, 0, 0}, DominoTile{{0.6f, 0}, 0, 0}};
  scene.balls = {DominoBall{{0.25f, 0.25f}, 0, 0.025f}, DominoBall{{-0.25f, 0}, 0, 0.025f}};
  const GameWorld world(scene);
  const GroundRect rect{{0, 0}, {0.5f, 0.25f}};  // tile 1 and ball 0 lie exactly on its edges
  EXPECT_EQ(keys_in_rect(world, rect, EditMode::Domino), (std::vector<BodyKey>{BodyKey::tile(0), BodyKey::tile(1)}));
  EXPECT_EQ(keys_in_rect(world, rect, EditMode::Track), (std::vector<BodyKey>{BodyKey::tile(0), BodyKey::tile(1)}));
  EXPECT_EQ(keys_in_rect(world, rect, EditMode::Ball), std::vector<BodyKey>{BodyKey::ball(0)});
}

TEST(RectOutline, IsClosedAroundTheBox) {
  // Walks from min along x, then along z, and back; the repeated (-1, 2) closes the line.
  EXPECT_EQ(rect_outline(GroundRect{{-1, 2}, {3, 4}}),
            (std::vector<glm::vec2>{{-1, 2}, {3, 2}, {3, 4}, {-1, 4}, {-1, 2}}));
}

}  // namespace
}  // namespace knockrow::gui
