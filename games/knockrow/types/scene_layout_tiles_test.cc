/*
 * Checks how a path becomes evenly spaced domino tiles and how a scene merges its curve tracks
 * with the tiles it lists explicitly. The CurveTiles tests call curve_tiles on bare paths. The
 * ExpandedTiles tests expand a small SceneLayout and check both the tile list and the map from a
 * track's tile to its index in that list. Expected refusals bypass the helpers, which record a
 * test failure on an error.
 */
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "games/knockrow/types/scene_layout.h"

namespace knockrow {

// gtest finds PrintTo by argument-dependent lookup, so both overloads stand in knockrow itself and
// not in the unnamed namespace below.
void PrintTo(const DominoTile& t, std::ostream* os) {
  *os << "{(" << t.pos_xz.x << ", " << t.pos_xz.y << "), direction " << t.direction << ", height " << t.height << "}";
}
// Prints in the order of the braces in the expectations: (3, 7, 5) is tile 3 of the track with id
// 7, at index 5 of the expanded list.
void PrintTo(const TrackTileEntry& e, std::ostream* os) {
  *os << "(" << e.track_tile_index << ", " << e.track_id << ", " << e.tile_index << ")";
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Points = std::vector<glm::vec2>;

constexpr float kTileNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kThreeHalvesPi = 4.712389f;

// The error text is evaluated only when the check fails, so error() is not called on a result that
// holds tiles. The caller then goes on with an empty list.
std::vector<DominoTile> tiles_along(const Points& path, float spacing, float angle_offset = 0.0f) {
  auto tiles = curve_tiles(path, spacing, angle_offset);
  EXPECT_TRUE(tiles.has_value()) << track_tiles_error_text(tiles.error());
  return tiles.value_or(std::vector<DominoTile>{});
}

ExpandedTiles expand(const SceneLayout& scene) {
  auto expanded = scene.expanded_tiles();
  EXPECT_TRUE(expanded.has_value()) << expanded.error().message();
  return expanded.value_or(ExpandedTiles{});
}

TEST(CurveTiles, StraightPathGivesEvenlySpacedTilesAcrossIt) {
  struct Case {
    const char* name;
    glm::vec2 end;
    glm::vec2 step;
    float direction;
  };
  const Case cases[] = {
      {"along +x", {1, 0}, {0.25f, 0}, kThreeHalvesPi},
      {"along +z", {0, 1}, {0, 0.25f}, std::numbers::pi_v<float>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DominoTile> tiles = tiles_along({{0, 0}, c.end}, 0.25f);
    // A length of 1 at 0.25 has four gaps, so five tiles with one at each end.
    ASSERT_EQ(tiles.size(), 5u);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_FLOAT_EQ(tiles[i].pos_xz.x, c.step.x * static_cast<float>(i));
      EXPECT_FLOAT_EQ(tiles[i].pos_xz.y, c.step.y * static_cast<float>(i));
      EXPECT_FLOAT_EQ(tiles[i].direction, c.direction);
      EXPECT_EQ(tiles[i].height, 0.0f);
    }
  }
}

TEST(CurveTiles, AngleOffsetTurnsEveryTile) {
  const std::vector<DominoTile> tiles = tiles_along({{0, 0}, {1, 0}}, 0.5f, 0.25f);
  ASSERT_EQ(tiles.size(), 3u);
  for (const DominoTile& t : tiles) EXPECT_FLOAT_EQ(t.direction, kThreeHalvesPi + 0.25f);
}

// A lone point has no heading and gets the direction of a +x path plus the offset. In the last
// path the third point is about 0.0103 from the second but 0.009 from the first, so distances must
// be taken from the point that was kept.
TEST(CurveTiles, DegeneratePathsGiveAtMostOneTile) {
  EXPECT_THAT(tiles_along({}, 0.04f), ElementsAre());

  const DominoTile want{{1, 2}, kThreeHalvesPi + 0.5f, 0.0f};
  EXPECT_THAT(tiles_along({{1, 2}}, 0.04f, 0.5f), ElementsAre(want));
  // Every later point is within 0.01 of the first, so only the first survives.
  EXPECT_THAT(tiles_along({{1, 2}, {1.005f, 2}, {1, 2.009f}}, 0.04f, 0.5f), ElementsAre(want));
}

TEST(CurveTiles, SpacingBelowTheFloorSamplesEveryTenthOfAMillimetre) {
  for (float spacing : {0.0f, -1.0f, kTileNaN}) {
    SCOPED_TRACE(spacing);
    const std::vector<DominoTile> tiles = tiles_along({{0, 0}, {0.1f, 0}}, spacing);
    ASSERT_GE(tiles.size(), 1000u);
    ASSERT_LE(tiles.size(), 1001u);  // the last one depends on the rounding of the summed spacing
    EXPECT_NEAR(tiles[1].pos_xz.x, 0.0001f, 1e-9f);
  }
}

// The cap counts tiles, not gaps: 2499.75 / 0.25 is 9,999 gaps and 10,000 tiles, which passes, and
// one more gap is refused.
TEST(CurveTiles, RefusesPathsThatCannotBeLaidOut) {
  struct Case {
    const char* name;
    Points path;
    float spacing;
    TrackTilesError want;
  };
  const Case cases[] = {
      {"NaN point", {{0, 0}, {kTileNaN, 1}}, 0.04f, TrackTilesError::NonFinitePoint},
      {"infinite point", {{0, 0}, {std::numeric_limits<float>::infinity(), 1}}, 0.04f, TrackTilesError::NonFinitePoint},
      // 0 .. 2500 every 0.25 is 10,001 tiles: one over the cap.
      {"one tile over the cap", {{0, 0}, {2500, 0}}, 0.25f, TrackTilesError::TooManyTiles},
      // A metre at the spacing floor would be 10,001 tiles; a kilometre is refused before sampling.
      {"far over the cap", {{0, 0}, {1000, 0}}, 0.0f, TrackTilesError::TooManyTiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tiles = curve_tiles(c.path, c.spacing, 0.0f);
    ASSERT_FALSE(tiles.has_value());
    EXPECT_EQ(tiles.error(), c.want);
  }
  // Exactly at the cap is fine.
  EXPECT_EQ(tiles_along({{0, 0}, {2499.75f, 0}}, 0.25f).size(), kMaxTilesPerTrack);
}

// A track whose path gives five tiles at x = 0, 1, 2, 3, 4.
CurveTrackData five_tile_track(uint32_t id) {
  return CurveTrackData{.id = id, .path = {{0, 0}, {4, 0}}, .spacing = 1.0f};
}

DominoTile generated(float x) { return {{x, 0}, kThreeHalvesPi, 0.0f}; }

// Tiles stand at x = -1, -2, ... with z = 7, away from the tracks at z = 0, so a mix-up of the two
// kinds shows.
SceneLayout scene_with_explicit_tiles(int count) {
  SceneLayout scene;
  for (int i = 0; i < count; ++i) scene.tiles.push_back({{-1.0f - i, 7}, 0.5f, 0.0f});
  return scene;
}

TEST(ExpandedTiles, SceneWithoutTracksIsItsTiles) {
  const SceneLayout scene = scene_with_explicit_tiles(2);
  const ExpandedTiles out = expand(scene);
  EXPECT_EQ(out.tiles, scene.tiles);
  EXPECT_THAT(out.track_tiles, ElementsAre());
}

// Explicit tiles take indices 0 to 2, the first track 3 to 6, the second 7 and 8. Removing track
// tile 2 closes the gap in the list without renumbering the track: its tile 3 lands at index 5 and
// is still called 3.
TEST(ExpandedTiles, GeneratedTracksFollowTheExplicitTilesInTrackOrder) {
  SceneLayout scene = scene_with_explicit_tiles(3);
  CurveTrackData first = five_tile_track(7);
  first.removed = {2};
  CurveTrackData second = five_tile_track(9);
  second.path = {{0, 0}, {1, 0}};
  scene.curve_tracks = {first, second};

  const ExpandedTiles out = expand(scene);
  ASSERT_EQ(out.tiles.size(), 3u + 4u + 2u);
  EXPECT_THAT(std::vector<DominoTile>(out.tiles.begin() + 3, out.tiles.end()),
              ElementsAre(generated(0), generated(1), generated(3), generated(4), generated(0), generated(1)));
  EXPECT_THAT(out.track_tiles, ElementsAre(TrackTileEntry{0, 7, 3}, TrackTileEntry{1, 7, 4}, TrackTileEntry{3, 7, 5},
                                           TrackTileEntry{4, 7, 6}, TrackTileEntry{0, 9, 7}, TrackTileEntry{1, 9, 8}));
}

TEST(ExpandedTiles, ManualTilesReplaceGeneratedOnesAndRemovalWins) {
  const DominoTile moved{{1, 5}, 0.3f, 0.02f};
  const DominoTile overridden{{9, 9}, 0.0f, 0.0f};
  SceneLayout scene = scene_with_explicit_tiles(1);
  CurveTrackData track = five_tile_track(4);
  // Index 1 is given twice and the later entry wins. Index 3 is both replaced and removed, and
  // stays out. 99 and 42 lie past the five tiles and change nothing.
  track.manual = {{1, overridden}, {1, moved}, {3, moved}, {99, moved}};
  track.removed = {3, 42};
  track.tile_indices = {0};  // ignored: the track has manual tiles
  scene.curve_tracks = {track};

  const ExpandedTiles out = expand(scene);
  EXPECT_THAT(std::vector<DominoTile>(out.tiles.begin() + 1, out.tiles.end()),
              ElementsAre(generated(0), moved, generated(2), generated(4)));
  EXPECT_THAT(out.track_tiles, ElementsAre(TrackTileEntry{0, 4, 1}, TrackTileEntry{1, 4, 2}, TrackTileEntry{2, 4, 3},
                                           TrackTileEntry{4, 4, 4}));
}

// A kept tile is entered under its own index in the scene's list, so {3, 2, 3} and not {0, 2, 3}.
// The track's path generates nothing, and the next track starts at index 5.
TEST(ExpandedTiles, TrackKeepingItsTilesAmongTheExplicitOnesAddsNone) {
  SceneLayout scene = scene_with_explicit_tiles(5);
  CurveTrackData track = five_tile_track(2);
  // 5 names no explicit tile (there are five) and must not become an entry; a later track's
  // generated tiles would otherwise be mistaken for it.
  track.tile_indices = {3, 4, 5, 1'000'000};
  scene.curve_tracks = {track, five_tile_track(3)};

  const ExpandedTiles out = expand(scene);
  EXPECT_EQ(out.tiles.size(), 5u + 5u);
  EXPECT_THAT(out.track_tiles, ElementsAre(TrackTileEntry{3, 2, 3}, TrackTileEntry{4, 2, 4}, TrackTileEntry{0, 3, 5},
                                           TrackTileEntry{1, 3, 6}, TrackTileEntry{2, 3, 7}, TrackTileEntry{3, 3, 8},
                                           TrackTileEntry{4, 3, 9}));
}

// A target is a track id and a tile's index on that track. With two explicit tiles and track tile
// 1 removed, tile 0 is at index 2 and tile 2 at index 3.
TEST(ExpandedTiles, TrackTileTargetsResolveThroughTheMap) {
  SceneLayout scene = scene_with_explicit_tiles(2);
  CurveTrackData track = five_tile_track(6);
  track.removed = {1};
  scene.curve_tracks = {track};
  const ExpandedTiles out = expand(scene);

  EXPECT_EQ(out.tile_of({6, 0}), 2u);
  EXPECT_EQ(out.tile_of({6, 2}), 3u);
  EXPECT_EQ(out.tile_of({6, 1}), std::nullopt);  // removed
  EXPECT_EQ(out.tile_of({6, 5}), std::nullopt);  // past the end
  EXPECT_EQ(out.tile_of({7, 0}), std::nullopt);  // no such track
}

TEST(ExpandedTiles, TracksMayNotTakeTheSceneBeyondItsTileCap) {
  // Ten tracks at the per-track cap fill the scene exactly; one more tile is refused.
  const CurveTrackData full{.id = 1, .path = {{0, 0}, {2499.75f, 0}}, .spacing = 0.25f};
  SceneLayout scene;
  scene.curve_tracks.assign(10, full);
  auto out = scene.expanded_tiles();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->tiles.size(), kMaxExpandedTiles);

  // The explicit tile and nine tracks make 90,001, leaving room for 9,999, so the tenth track, at
  // position 9, is the one reported. Dropping one of its tiles brings the total back to 100,000.
  scene.tiles.push_back({});
  out = scene.expanded_tiles();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().track_position, 9u);
  EXPECT_EQ(out.error().error, TrackTilesError::SceneTooLarge);

  // Removed tiles do not count.
  scene.curve_tracks[9].removed = {0};
  EXPECT_TRUE(scene.expanded_tiles().has_value());
}

TEST(ExpandedTiles, NamesTheTrackThatCannotBeLaidOut) {
  SceneLayout scene;
  CurveTrackData bad = five_tile_track(12);
  // At the spacing floor of 0.0001 a length of 4 needs about 40,001 tiles, past the per-track cap.
  // The good track before it shows that positions count from 0.
  bad.spacing = 0.0f;
  scene.curve_tracks = {five_tile_track(11), bad};

  auto out = scene.expanded_tiles();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().track_position, 1u);
  EXPECT_EQ(out.error().track_id, 12u);
  EXPECT_EQ(out.error().error, TrackTilesError::TooManyTiles);
  EXPECT_EQ(out.error().message(),
            "curve track 1 (id 12): curve track would have more than 10000 tiles at its spacing");
}

}  // namespace
}  // namespace knockrow
