/*
 * Checks how scenes are opened for editing: a new scene, missing track ids, tracks laid from their
 * path, tracks given by stored tile indexes, and tracks that cannot be laid. Expected counts of
 * laid tiles come from `curve_tiles` itself, so the tests pin the bookkeeping of keys, indexes and
 * records and not the sampling.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace knockrow::gui {
namespace {

// A path 0.2 long along x at the given z, with a spacing of 0.04. It sets no stored indexes or
// manual tiles, so opening lays it from the path.
CurveTrackData straight_track(uint32_t id, float z) {
  CurveTrackData t;
  t.id = id;
  t.path = {{0.0f, z}, {0.2f, z}};
  t.line = t.path;
  t.spacing = 0.04f;
  return t;
}

std::size_t generated_count(const CurveTrackData& t) {
  return curve_tiles(t.path, t.spacing, t.angle_offset).value().size();
}

TEST(OpenEditorScene, ANewSceneHasOneTileAtTheOriginAndTheDefaults) {
  const OpenedScene opened = open_editor_scene(std::nullopt);
  EXPECT_FALSE(opened.row.has_value());
  ASSERT_EQ(opened.scene.tiles.size(), 1u);
  EXPECT_EQ(opened.scene.tiles[0], DominoTile{});
  EXPECT_NE(opened.scene.created_at, 0u);
  EXPECT_TRUE(opened.tracks.empty());

  EditorShared shared(open_editor_scene(std::nullopt), kgui::UiNode::create());
  const auto st = shared.state.lock();
  EXPECT_EQ(st->edit_mode, EditMode::Domino);
  EXPECT_TRUE(st->show_grid);
  EXPECT_TRUE(st->snap_grid);
  EXPECT_FALSE(st->modified);
  EXPECT_EQ(st->time_speed, 1.0f);
  EXPECT_EQ(st->history.size(), 0u);
  EXPECT_EQ(st->ball_size, st->scene.ball_radius);
  EXPECT_EQ(st->track_angle, 0.0f);
}

TEST(OpenEditorScene, TracksWithoutIdsTakeTheNextOnesAfterTheLargest) {
  SceneLayout scene;
  // The largest id is 5, so the two zeros become 6 and 7 in scene order, and 5 stays.
  scene.curve_tracks = {straight_track(0, 0.0f), straight_track(0, 0.1f), straight_track(5, 0.2f)};
  const OpenedScene opened = open_editor_scene(EditorSource{7, scene});
  EXPECT_EQ(opened.row, 7u);
  ASSERT_EQ(opened.tracks.size(), 3u);
  EXPECT_EQ(opened.tracks[0].id, 6u);
  EXPECT_EQ(opened.tracks[1].id, 7u);
  EXPECT_EQ(opened.tracks[2].id, 5u);
  EXPECT_GE(opened.scene.next_id, 7u);
}

TEST(OpenEditorScene, AStoredTrackIsLaidAgainWithItsManualAndRemovedTiles) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{1.0f, 1.0f}, 0.0f, 0.0f}};
  CurveTrackData track = straight_track(1, 0.0f);
  const DominoTile moved{{0.5f, 0.5f}, 1.0f, 0.0f};
  track.manual = {{2, moved}};
  // Samples 0 and 3 get no tile, so the laid indexes run 1, 2, 4 and so on, with sample 2 taking
  // the `moved` pose.
  track.removed = {0, 3};
  track.tile_indices = {0};  // ignored while manual tiles are stored
  scene.curve_tracks = {track};
  const std::size_t n = generated_count(track);
  // Sample 4 must exist for the third entry checked below.
  ASSERT_GT(n, 4u);

  const OpenedScene opened = open_editor_scene(EditorSource{std::nullopt, scene});
  ASSERT_EQ(opened.tracks.size(), 1u);
  const TrackEdit& edit = opened.tracks[0];
  EXPECT_FALSE(edit.legacy);
  ASSERT_EQ(edit.tiles.size(), n - 2);
  EXPECT_EQ(opened.scene.tiles.size(), 1 + n - 2);
  EXPECT_EQ(edit.tiles[0].index, 1u);
  EXPECT_EQ(edit.tiles[1].index, 2u);
  EXPECT_EQ(edit.tiles[1].tile, moved);
  EXPECT_EQ(edit.tiles[2].index, 4u);
  for (const TrackTileEntry& t : edit.tiles) {
    // The key is the tile's place in the scene's list, which is its body key in the world.
    ASSERT_EQ(t.key.kind, BodyKind::Tile);
    EXPECT_EQ(opened.scene.tiles[t.key.id], t.tile);
  }
  // The scene's own tile holds place 0, so the first laid tile gets key 1.
  EXPECT_EQ(edit.tiles[0].key.id, 1u);
  EXPECT_EQ(edit.removed.size(), 2u);
  EXPECT_EQ(edit.manual.at(2), moved);
}

TEST(OpenEditorScene, StoredTileIndexesKeepOnlyThoseInsideTheTileList) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.0f, 0.0f}}, DominoTile{{0.1f, 0.0f}}, DominoTile{{0.2f, 0.0f}}};
  CurveTrackData track = straight_track(1, 0.0f);
  // The list has places 0 to 2, so 3 and 99 are dropped and the order 2, 0 is kept.
  track.tile_indices = {2, 0, 3, 99};
  scene.curve_tracks = {track};
  const OpenedScene opened = open_editor_scene(EditorSource{1, scene});
  const TrackEdit& edit = opened.tracks.at(0);
  EXPECT_TRUE(edit.legacy);
  ASSERT_EQ(edit.tiles.size(), 2u);
  EXPECT_EQ(edit.tiles[0], (TrackTileEntry{BodyKey::tile(2), 2, scene.tiles[2]}));
  EXPECT_EQ(edit.tiles[1], (TrackTileEntry{BodyKey::tile(0), 0, scene.tiles[0]}));
  EXPECT_EQ(opened.scene.tiles.size(), 3u);  // nothing laid from the path
  EXPECT_TRUE(edit.manual.empty());
}

TEST(OpenEditorScene, ATrackThatCannotBeLaidOpensEmptyAndTheOthersStillLay) {
  SceneLayout scene;
  CurveTrackData broken = straight_track(1, 0.0f);
  broken.path[1].x = std::numeric_limits<float>::quiet_NaN();
  CurveTrackData huge = straight_track(2, 0.0f);
  // A length of 1000 at a spacing of 0.0001 asks for about ten million tiles.
  huge.path = {{0.0f, 0.0f}, {1000.0f, 0.0f}};
  huge.spacing = 0.0001f;  // far beyond one track's tile cap
  const CurveTrackData good = straight_track(3, 0.3f);
  scene.curve_tracks = {broken, huge, good};

  const OpenedScene opened = open_editor_scene(EditorSource{1, scene});
  ASSERT_EQ(opened.tracks.size(), 3u);
  EXPECT_TRUE(opened.tracks[0].tiles.empty());
  EXPECT_TRUE(opened.tracks[1].tiles.empty());
  // NaN differs from itself, so an equality check on this path would fail.
  EXPECT_TRUE(std::isnan(opened.tracks[0].path[1].x));  // the record is kept for saving
  EXPECT_EQ(opened.tracks[1].path, huge.path);
  EXPECT_EQ(opened.tracks[2].tiles.size(), generated_count(good));
  // The scene had no free tiles, so a total equal to the good track's count shows that the other
  // two appended nothing.
  EXPECT_EQ(opened.scene.tiles.size(), generated_count(good));
}

}  // namespace
}  // namespace knockrow::gui
