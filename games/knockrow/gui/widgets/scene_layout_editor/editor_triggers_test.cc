/*
 * Tests the trigger functions on a bare EditorState, then the editor's trigger controls through a
 * fixture that collects the panel events. The fixture tests compare three things after each step:
 * the scene's marks, the number of history entries and the last values sent to the panel.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_triggers.h"

#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"

namespace knockrow::gui {
namespace {

TriggerTarget tile_target(uint32_t id) { return TriggerTarget{TriggerTarget::Tile{id}}; }
TriggerTarget ball_target(uint32_t id) { return TriggerTarget{TriggerTarget::Ball{id}}; }

TEST(TriggerTargets, BallTrackTileOrTileOfTheSingleSelection) {
  EditorState st;
  TrackEdit track;
  track.id = 7;
  // The entry sits at place 0 but has sample index 3, so the expected {7, 3} shows that the index
  // is used and not the place.
  track.tiles = {{BodyKey::tile(5), 3, DominoTile{}}};
  // The default track in front makes the search go on past a track that does not hold the tile.
  st.tracks = {TrackEdit{}, track};
  struct Case {
    std::string what;
    std::optional<BodyKey> selected;
    std::optional<TriggerTarget> want;
  };
  const std::vector<Case> cases{
      {"nothing", std::nullopt, std::nullopt},
      {"a ball", BodyKey::ball(2), ball_target(2)},
      {"a free tile", BodyKey::tile(4), tile_target(4)},
      {"a track's tile: through its track", BodyKey::tile(5), TriggerTarget{TriggerTarget::TrackTile{7, 3}}},
  };
  for (const Case& c : cases) {
    st.selected.reset();
    if (c.selected) st.selected = SelectedItem{*c.selected, std::nullopt};
    EXPECT_EQ(selection_target(st), c.want) << c.what;
  }
}

TEST(TriggerTargets, DefaultMarksAndWhatThePanelShows) {
  const TriggerMark ball = default_mark(ball_target(0), 0.0f);
  EXPECT_FLOAT_EQ(*ball.ball_angle, std::numbers::pi_v<float>);  // away from a camera looking along -z
  EXPECT_EQ(ball.ball_speed, 0.55f);
  EXPECT_TRUE(ball.forward);
  EXPECT_EQ(ball.group, 0u);
  // Compared with a tolerance because the cosine of a float pi / 2 is not exactly zero.
  EXPECT_NEAR(*default_mark(ball_target(0), std::numbers::pi_v<float> / 2).ball_angle, std::numbers::pi_v<float> / 2,
              1e-6f);
  const TriggerMark tile = default_mark(tile_target(1), 0.0f);
  // Comparing whole marks also shows that a tile's launch values are left at their defaults.
  EXPECT_EQ(tile, (TriggerMark{tile_target(1), true}));

  EditorState st;
  // Captures the state by reference, so each call shows the selection and marks as they are at
  // that moment.
  auto shown = [&] {
    const PannelEvent::Trigger t = trigger_panel_of(st);
    return std::tuple{t.has_target, t.is_trigger, t.reverse, t.ball_angle, t.ball_speed};
  };
  EXPECT_EQ(shown(), std::tuple(false, false, false, 0.0f, 0.55f));
  st.selected = SelectedItem{BodyKey::tile(1), std::nullopt};
  EXPECT_EQ(shown(), std::tuple(true, false, false, 0.0f, 0.55f));
  st.scene.triggers = {TriggerMark{tile_target(1), false}};
  // The mark's forward is false, so reverse is true; a tile mark without launch values still shows
  // angle 0 and speed 0.55.
  EXPECT_EQ(shown(), std::tuple(true, true, true, 0.0f, 0.55f));
  st.selected = SelectedItem{BodyKey::ball(0), std::nullopt};
  st.scene.triggers = {TriggerMark{ball_target(0), true, 0, 1.5f, 0.8f}};
  EXPECT_EQ(shown(), std::tuple(true, true, false, 1.5f, 0.8f));
}

// The editor's trigger controls, without a game: marks live in the scene record.
struct TriggerEditor : ::testing::Test {
  TriggerEditor() {
    listener = editor.shared()->pannel_events.add_listener([this](const PannelEvent& e) {
      if (const auto* t = std::get_if<PannelEvent::Trigger>(&e.value)) shown.push_back(*t);
    });
  }
  // Used as a temporary, the guard is released at the end of the statement. Kept in a variable, it
  // would still hold the lock when an editor call needs it.
  klib::TinyLock<EditorState>::Guard st() { return editor.shared()->state.lock(); }
  void select(BodyKey key) { st()->selected = SelectedItem{key, std::nullopt}; }
  std::vector<TriggerMark> marks() { return st()->scene.triggers; }
  std::size_t history() { return st()->history.size(); }

  SceneLayoutEditor editor{std::nullopt};
  std::vector<PannelEvent::Trigger> shown;
  // Declared last, so it is destroyed before `shown`, which its callback writes to, and before the
  // editor.
  klib::TaskEventCbHandle listener;
};

TEST_F(TriggerEditor, AsTriggerOnOnceOffRemovesEveryMarkAndUndoRedoFollow) {
  editor.set_as_trigger(true);  // nothing selected: nothing at all
  EXPECT_TRUE(marks().empty());
  EXPECT_TRUE(shown.empty());

  select(BodyKey::ball(0));
  editor.set_as_trigger(true);
  // The repeated call must add neither a second mark nor a second history entry.
  editor.set_as_trigger(true);
  ASSERT_EQ(marks().size(), 1u);
  EXPECT_EQ(marks()[0], default_mark(ball_target(0), 0.0f));
  EXPECT_EQ(history(), 1u);
  EXPECT_TRUE(st()->modified);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back().is_trigger);

  st()->scene.triggers.push_back(TriggerMark{ball_target(0), false});  // a second mark of the same ball
  editor.set_as_trigger(false);
  EXPECT_TRUE(marks().empty());
  ASSERT_EQ(history(), 2u);
  // Copied out of the history, since the guard from st() is gone after this statement.
  const auto off = std::get<EditEntry::SetTrigger>(st()->history.at(1).value);
  EXPECT_EQ(off.new_mark, std::nullopt);
  // Turning off removes both marks of the ball, but the edit holds only the first one found.
  EXPECT_EQ(off.old_mark, default_mark(ball_target(0), 0.0f));

  editor.undo();  // the first mark comes back (the stray second one was never recorded)
  EXPECT_EQ(marks(), std::vector{default_mark(ball_target(0), 0.0f)});
  editor.undo();
  EXPECT_TRUE(marks().empty());
  EXPECT_FALSE(shown.back().is_trigger);
  editor.redo();
  EXPECT_EQ(marks().size(), 1u);
  EXPECT_TRUE(shown.back().is_trigger);
}

TEST_F(TriggerEditor, ReverseTurnsATileMarkAroundOnly) {
  select(BodyKey::tile(3));
  editor.set_trigger_reverse(true);  // no mark yet: nothing
  EXPECT_EQ(history(), 0u);
  editor.set_as_trigger(true);
  editor.set_trigger_reverse(true);
  editor.set_trigger_reverse(true);
  // One entry is for setting the mark and one for the first reverse; repeating the reverse changes
  // nothing and records nothing.
  ASSERT_EQ(history(), 2u);
  EXPECT_FALSE(marks().at(0).forward);
  EXPECT_TRUE(shown.back().reverse);
  editor.undo();
  EXPECT_TRUE(marks().at(0).forward);
  EXPECT_FALSE(shown.back().reverse);

  select(BodyKey::ball(1));  // a ball has no fall to reverse
  editor.set_as_trigger(true);
  // Read after the ball got its mark, so only the reverse call is measured.
  const std::size_t before = history();
  editor.set_trigger_reverse(true);
  EXPECT_EQ(history(), before);
}

// A slider drag: its live moves change the mark and record nothing; the release records one edit from the
// mark the drag started with.
TEST_F(TriggerEditor, BallSlidersRecordOneEditPerDrag) {
  select(BodyKey::ball(0));
  editor.set_trigger_ball_angle(1.0f, false);  // no mark: nothing
  EXPECT_TRUE(marks().empty());
  editor.set_as_trigger(true);
  const TriggerMark start = marks().at(0);

  // The second argument is false for a live move and true for the release that ends the drag.
  editor.set_trigger_ball_angle(1.0f, false);
  editor.set_trigger_ball_angle(1.5f, false);
  EXPECT_EQ(marks().at(0).ball_angle, 1.5f);
  // The one entry is from set_as_trigger; the two live moves changed the mark without adding any.
  EXPECT_EQ(history(), 1u);
  editor.set_trigger_ball_angle(2.0f, true);
  ASSERT_EQ(history(), 2u);
  const auto drag = std::get<EditEntry::SetTrigger>(st()->history.at(1).value);
  EXPECT_EQ(drag.old_mark, start);
  EXPECT_EQ(drag.new_mark->ball_angle, 2.0f);
  EXPECT_EQ(shown.back().ball_angle, 2.0f);

  editor.set_trigger_ball_speed(0.9f, true);  // a release without moves
  ASSERT_EQ(history(), 3u);
  EXPECT_EQ(marks().at(0).ball_speed, 0.9f);
  editor.set_trigger_ball_speed(0.7f, false);  // and back: nothing recorded
  editor.set_trigger_ball_speed(0.9f, true);
  // The drag went from 0.9 to 0.7 and back to 0.9, so its end equals its start and the count stays
  // at 3.
  EXPECT_EQ(history(), 3u);

  editor.undo();
  editor.undo();
  // The first undo takes back the speed and the second the angle, which leaves the mark as
  // set_as_trigger made it.
  EXPECT_EQ(marks().at(0), start);

  select(BodyKey::tile(0));  // a tile has no launch values
  editor.set_as_trigger(true);
  // The baseline includes the tile's own new mark, so an unchanged count means the speed call
  // recorded nothing.
  const std::size_t before = history();
  editor.set_trigger_ball_speed(0.3f, true);
  EXPECT_EQ(history(), before);
}

}  // namespace
}  // namespace knockrow::gui
