/*
 * Checks the limits of the panel's values, the choice of what a direction change turns, and the
 * editor's setters. The setter test is one sequence on a single editor: later checks rely on the
 * spacing, selected track and empty history left by the earlier ones.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_properties.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"

namespace knockrow::gui {
namespace {

TEST(PropertyLimits, BallRadiusTrackSpacingAndGridHeight) {
  EXPECT_EQ(kBallSizeRange.clamp(0.2f), 0.05f);
  EXPECT_EQ(kBallSizeRange.clamp(0.001f), 0.01f);
  EXPECT_EQ(kBallSizeRange.clamp(0.03f), 0.03f);
  // 0.025 + 0.0125 = 0.0375 is above the floor of 0.03; the next case sums to 0.015, so the floor
  // applies.
  EXPECT_FLOAT_EQ(min_track_spacing({0.025f, 0.05f, 0.0125f}), 0.0375f);
  EXPECT_EQ(min_track_spacing({0.01f, 0.05f, 0.005f}), 0.03f);

  EditorState st;
  st.scene.tile_size = {0.025f, 0.05f, 0.0125f};
  st.height_layer = 2;
  // Layer 2 times the tile height of 0.05.
  EXPECT_FLOAT_EQ(*grid_height(st), 0.1f);
  st.show_grid = false;
  EXPECT_EQ(grid_height(st), std::nullopt);
}

TEST(DirectionTargets, TheMultiSelectionElseASingleTile) {
  struct Case {
    std::string what;
    std::vector<BodyKey> selection;
    std::optional<BodyKey> single;
    std::vector<BodyKey> want;
  };
  const std::vector<Case> cases{
      {"multi-selection with a ball",
       {BodyKey::tile(1), BodyKey::ball(0)},
       std::nullopt,
       {BodyKey::tile(1), BodyKey::ball(0)}},
      {"single tile", {}, BodyKey::tile(4), {BodyKey::tile(4)}},
      {"single ball turns nothing", {}, BodyKey::ball(2), {}},
      {"nothing selected", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EditorState st;
    st.selection = c.selection;
    if (c.single) st.selected = SelectedItem{*c.single, std::nullopt};
    // The label names the failing case, as all cases share this one line.
    EXPECT_EQ(direction_targets(st), c.want) << c.what;
  }
}

// Without a game the setters still store and show their values.
TEST(SceneLayoutEditorProperties, SettersStoreTheHeldValueAndTellThePanel) {
  SceneLayoutEditor editor(std::nullopt);
  auto& shared = *editor.shared();
  // Locks anew on each call. The guard is a temporary that ends with its full expression, so it is
  // not held while a setter runs.
  auto st = [&] { return shared.state.lock(); };
  std::vector<PannelEvent> events;
  auto listener = shared.pannel_events.add_listener([&](const PannelEvent& e) { events.push_back(e); });
  // The argument serves only to name the event type. std::get throws when the newest event holds
  // another type, so this checks the kind of event as well as its value. It is read right after a
  // setter, so the listener must have run before the setter returned.
  auto last_value = [&]<class T>(T) { return std::get<T>(events.back().value).value; };

  editor.set_ball_size(0.2f);
  EXPECT_EQ(st()->ball_size, 0.05f);
  EXPECT_EQ(st()->scene.ball_radius, 0.05f);  // no ball selected: the size of new balls
  EXPECT_EQ(last_value(PannelEvent::BallSize{}), 0.05f);
  EXPECT_TRUE(st()->modified);
  // Cleared so that the next call shows that setting the size already held, 0.05, does not mark
  // the scene as modified.
  st()->modified = false;
  editor.set_ball_size(0.05f);
  EXPECT_FALSE(st()->modified);

  editor.set_track_density(0.01f);
  // No track is selected yet, so the spacing raised from 0.01 also becomes the scene's default.
  // Once a track is selected, the same setter must leave that default alone.
  EXPECT_FLOAT_EQ(st()->track_spacing, 0.0375f);
  EXPECT_FLOAT_EQ(st()->scene.curve_spacing, 0.0375f);
  EXPECT_FLOAT_EQ(last_value(PannelEvent::TrackSpacing{}), 0.0375f);
  {
    // A named guard lives to the end of its block, so the braces release the lock before the
    // setters and st() below need it.
    auto s = st();
    s->tracks.resize(2);
    s->selected_track = 1;
  }
  editor.set_track_density(0.06f);
  editor.set_track_angle(0.3f);
  EXPECT_EQ(st()->track_spacing, 0.06f);
  EXPECT_EQ(st()->track_angle, 0.3f);
  // The selected track takes them when it is laid again; until then it keeps those its tiles were laid with.
  EXPECT_EQ(st()->tracks[1].spacing, TrackEdit{}.spacing);
  EXPECT_EQ(st()->tracks[1].angle_offset, 0.0f);
  EXPECT_FLOAT_EQ(st()->scene.curve_spacing, 0.0375f);  // the scene's default stays
  EXPECT_EQ(st()->scene.curve_angle_offset, 0.0f);
  EXPECT_EQ(last_value(PannelEvent::TrackAngle{}), 0.3f);

  editor.set_height_layer(2);
  EXPECT_EQ(last_value(PannelEvent::HeightLayer{}), 2u);

  // A thickness drag's end records one edit, clamped; a change within 1e-4 records nothing.
  editor.set_tile_thickness(0.0125f, 0.01255f);
  // The two values differ by only 0.00005, so there is nothing to undo.
  EXPECT_EQ(st()->history.size(), 0u);
  editor.set_tile_thickness(0.9f, 0.0125f);
  ASSERT_EQ(st()->history.size(), 1u);
  // The second argument is the value before the drag and is recorded as the old one; the first,
  // 0.9, is held to the range's upper end of 0.05.
  const auto thickness = std::get<EditEntry::TileThickness>(st()->history.at(0).value);
  EXPECT_EQ(thickness.old_value, 0.0125f);
  EXPECT_EQ(thickness.new_value, 0.05f);
}

}  // namespace
}  // namespace knockrow::gui
