#include "games/knockrow/gui/widgets/scene_layout_editor/editor_save.h"

#include <vector>

#include <gtest/gtest.h>

namespace knockrow::gui {
namespace {

DominoTile tile_at(float x) { return DominoTile{{x, 0.0f}, 0.0f, 0.0f}; }
DominoBall ball_at(float x) { return DominoBall{{x, 0.5f}, 0.0f, 0.02f}; }
TriggerMark mark(TriggerTarget::Tile t) { return TriggerMark{TriggerTarget{t}, true}; }
TriggerMark mark(TriggerTarget::Ball b) { return TriggerMark{TriggerTarget{b}, true}; }
TriggerMark mark(TriggerTarget::TrackTile t) { return TriggerMark{TriggerTarget{t}, true}; }

// Free tiles 0-2 (1 deleted, 2 moved), balls 0-1 (0 deleted), a sampled track (id 5: tiles 3-5 on samples
// 0-2, sample 1 turned by hand, sample 3 deleted) and a stored-form track (id 6: tiles 6 and 7 at list
// places 6 and 7).
struct SavedScene : ::testing::Test {
  SavedScene() {
    scene.name = "kept";
    scene.triggers = {mark(TriggerTarget::Tile{2}),         mark(TriggerTarget::Tile{1}),
                      mark(TriggerTarget::Ball{0}),         mark(TriggerTarget::Ball{1}),
                      mark(TriggerTarget::TrackTile{5, 1}), mark(TriggerTarget::TrackTile{9, 0}),
                      mark(TriggerTarget::TrackTile{5, 3}), mark(TriggerTarget::TrackTile{6, 7})};
    TrackEdit sampled{.path = {{0, 1}, {1, 1}}, .line = {{0, 1}, {1, 1}}, .id = 5, .spacing = 0.05f};
    for (uint32_t s = 0; s < 3; ++s) sampled.tiles.push_back({BodyKey::tile(3 + s), s, tile_at(10.0f + float(s))});
    sampled.manual = {{1, tile_at(11.0f)}};
    sampled.removed = {3};
    TrackEdit stored{.id = 6, .legacy = true};
    stored.tiles = {{BodyKey::tile(6), 6, tile_at(20)}, {BodyKey::tile(7), 7, tile_at(21)}};
    tracks = {sampled, stored};
    // The world's order is not the id order.
    items = {{BodyKey::tile(7), tile_at(21)}, {BodyKey::ball(1), ball_at(1)},  {BodyKey::tile(2), tile_at(2.5f)},
             {BodyKey::tile(0), tile_at(0)},  {BodyKey::tile(3), tile_at(10)}, {BodyKey::tile(4), tile_at(11.5f)},
             {BodyKey::tile(5), tile_at(12)}, {BodyKey::tile(6), tile_at(20)}};
  }
  SceneLayout scene;
  std::vector<TrackEdit> tracks;
  std::vector<WorldItem> items;
};

TEST_F(SavedScene, RebuildsItemsTracksAndMarksFromTheWorld) {
  const SceneLayout out = saved_scene(scene, tracks, items, 1234);
  EXPECT_EQ(out.name, "kept");
  EXPECT_EQ(out.modified_at, 1234u);
  EXPECT_EQ(out.accessed_at, 1234u);
  // Free tiles by body id (0, 2, then the stored-form track's 6 and 7); the sampled track's tiles are not
  // among them.
  EXPECT_EQ(out.tiles, (std::vector{tile_at(0), tile_at(2.5f), tile_at(20), tile_at(21)}));
  EXPECT_EQ(out.balls, std::vector{ball_at(1)});
  ASSERT_EQ(out.curve_tracks.size(), 2u);
  const CurveTrackData& sampled = out.curve_tracks[0];
  EXPECT_EQ(sampled.id, 5u);
  EXPECT_EQ(sampled.path, tracks[0].path);
  EXPECT_EQ(sampled.spacing, 0.05f);
  EXPECT_TRUE(sampled.tile_indices.empty());
  // The turned tile as the world holds it now; the untouched ones are not written at all.
  EXPECT_EQ(sampled.manual, (std::vector{CurveManualTile{1, tile_at(11.5f)}}));
  EXPECT_EQ(sampled.removed, std::vector<uint64_t>{3});
  const CurveTrackData& stored = out.curve_tracks[1];
  EXPECT_EQ(stored.tile_indices, (std::vector<uint64_t>{2, 3}));
  EXPECT_TRUE(stored.manual.empty());

  // Tile 2 moved to place 1, tile 1 and ball 0 are gone, ball 1 is ball 0 now, a sampled track's mark is
  // kept as it is, a missing track's mark and a deleted sample's mark go, the stored-form track's mark follows
  // its tile to place 3.
  EXPECT_EQ(out.triggers, (std::vector{mark(TriggerTarget::Tile{1}), mark(TriggerTarget::Ball{0}),
                                       mark(TriggerTarget::TrackTile{5, 1}), mark(TriggerTarget::TrackTile{6, 3})}));
}

TEST_F(SavedScene, AStoredFormTracksDeletedTileLeavesItsListAndItsMark) {
  std::erase_if(items, [](const WorldItem& w) { return w.key == BodyKey::tile(7); });
  const SceneLayout out = saved_scene(scene, tracks, items, 0);
  EXPECT_EQ(out.curve_tracks[1].tile_indices, std::vector<uint64_t>{2});
  EXPECT_EQ(out.triggers.back(), mark(TriggerTarget::TrackTile{5, 1}));
}

}  // namespace
}  // namespace knockrow::gui
