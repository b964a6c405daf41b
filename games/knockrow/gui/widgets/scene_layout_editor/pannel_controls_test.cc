/*
 * Tests the panel's control logic in two layers. The first tests call the conversions directly
 * with tables of positions, texts and events. The later ones put a real editor into an offscreen
 * window through EditorInTree, drive the controls' functions, call settle() to run the posted
 * requests and then read the shared editor state and its history. State guards must be let go
 * before a control function or settle() runs, since those lock the same state.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_controls.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "kgui/testing/offscreen_window.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui::pannel_controls_test {
namespace {

constexpr float kPi = 3.1415927f;

TEST(PannelControls, SliderPositionsAndValues) {
  struct Case {
    const char* what;
    float got, want;
  };
  // The expected numbers follow from linear ranges: Half spans -pi to pi, Quarter -pi/2 to pi/2.
  // The trigger speed case reads as (0.55 - 0.1) / (2.0 - 0.1) = 0.45 / 1.9.
  const std::vector<Case> cases{
      {"half slider at 0.25 is -pi/2", angle_of_position(0.25f, AngleForm::Half), -kPi / 2},
      {"half slider in the middle is 0", angle_of_position(0.5f, AngleForm::Half), 0.0f},
      {"quarter slider at its end is +pi/2", angle_of_position(1.0f, AngleForm::Quarter), kPi / 2},
      {"pi/2 on a half slider stands at 0.75", position_of_angle(kPi / 2, AngleForm::Half), 0.75f},
      {"pi/4 on a quarter slider stands at 0.75", position_of_angle(kPi / 4, AngleForm::Quarter), 0.75f},
      {"an angle below the span stands at 0", position_of_angle(-kPi, AngleForm::Quarter), 0.0f},
      {"time speed at 0", kTimeSpeedRange.value_of(0.0f), 0.1f},
      {"time speed at 1", kTimeSpeedRange.value_of(1.0f), 10.0f},
      {"thickness 0.0275 in the middle", kTileThicknessRange.position_of(0.0275f), 0.5f},
      {"trigger speed 0.55", kTriggerSpeedRange.position_of(0.55f), 0.45f / 1.9f},
      {"track density at 1", kTrackDensityRange.value_of(1.0f), 0.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-5f) << c.what;

  struct Layer {
    float x;
    uint32_t layer;
  };
  // The pair 0.52 and 0.53 sits on either side of a rounding step: 10.9 cuts to 10 and 11.1 to 11.
  // The last three rows cover positions outside the slider and NaN.
  for (const Layer& c : std::vector<Layer>{
           {0.0f, 0}, {0.52f, 10}, {0.53f, 11}, {1.0f, 20}, {1.6f, 20}, {-0.3f, 0}, {std::nanf(""), 0}}) {
    EXPECT_EQ(height_layer_of(c.x), c.layer) << c.x;
  }
}

TEST(PannelControls, TriggerIntervalReadsAnUnsignedDecimalWithAnOptionalPlus) {
  struct Case {
    std::string text;
    std::optional<uint32_t> want;
  };
  // 4294967295 is the largest accepted number and one more is refused. The twenty nines would not
  // fit 64 bits either, so they show that the limit is applied while reading, not after.
  const std::vector<Case> cases{
      {"+250", 250},
      {"250", 250},
      {"999999", 999999},
      {"4294967295", 4294967295u},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 5", std::nullopt},
      {"++5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_trigger_interval(c.text), c.want) << '"' << c.text << '"';
}

TEST(PannelControls, TriggerEventsEnableOnlyWhatTheTargetAllows) {
  struct Case {
    const char* what;
    PannelEvent::Trigger event;
    TriggerControls want;
  };
  // Event fields are in the order has_target, is_trigger, reverse, ball_angle, ball_speed. An
  // angle of 0 stands in the middle at 0.5, and pi/2 at 0.75, because the trigger direction uses
  // the Half form.
  const std::vector<Case> cases{
      {"no target: all off and disabled",
       {false, false, false, 0.0f, 0.55f},
       {{false, false}, {false, false}, {0.5f, false}, {0.45f / 1.9f, false}}},
      {"a target without a mark: only As Trigger",
       {true, false, false, 0.0f, 0.55f},
       {{false, true}, {false, false}, {0.5f, false}, {0.45f / 1.9f, false}}},
      {"a marked ball: its angle and speed",
       {true, true, false, kPi / 2, 2.0f},
       {{true, true}, {false, true}, {0.75f, true}, {1.0f, true}}},
      {"a marked tile toppling back",
       {true, true, true, 0.0f, 0.55f},
       {{true, true}, {true, true}, {0.5f, true}, {0.45f / 1.9f, true}}},
  };
  for (const Case& c : cases) {
    const TriggerControls got = trigger_controls_of(c.event);
    // Compared field by field because the slider positions are computed floats and need a
    // tolerance that the defaulted operator== does not have.
    EXPECT_EQ(got.as_trigger, c.want.as_trigger) << c.what;
    EXPECT_EQ(got.reverse, c.want.reverse) << c.what;
    EXPECT_EQ(got.direction.enabled, c.want.direction.enabled) << c.what;
    EXPECT_NEAR(got.direction.progress, c.want.direction.progress, 1e-5f) << c.what;
    EXPECT_EQ(got.speed.enabled, c.want.speed.enabled) << c.what;
    EXPECT_NEAR(got.speed.progress, c.want.speed.progress, 1e-5f) << c.what;
  }
  // Before the first event the controls stand as with no target.
  const TriggerControls initial;
  EXPECT_FALSE(initial.as_trigger.enabled);
  EXPECT_FALSE(initial.direction.enabled);
  EXPECT_FLOAT_EQ(initial.direction.progress, 0.5f);
}

// The editor as a widget of a window's tree, so that requests posted to its node find it.
struct EditorInTree {
  explicit EditorInTree(std::optional<EditorSource> source = std::nullopt) {
    window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<SceneLayoutEditor>(std::move(source)));
    // Borrowed from the box the tree owns, so it must not be used once that child is removed.
    editor = window.tree.root().kids.items.back().as_any().downcast<SceneLayoutEditor>();
    window.tree.status_pass();
    frame();
  }
  void frame() {
    // gtest's ASSERT macros return from the enclosing function and so need one that returns void;
    // that rules out using them in the constructor itself. A failure here ends only frame(), not
    // the test that called it.
    ASSERT_TRUE(window.render());
    window.read_back();
  }
  // Runs the posted requests, waits for the editor's jobs, draws.
  void settle() {
    // Requests go first because they may start jobs; waiting for idle before delivering them would
    // miss that work.
    window.tree.deliver();
    ASSERT_TRUE(klib::testing::eventually([&] { return editor->shared()->jobs.idle(); }));
    frame();
  }
  std::shared_ptr<EditorShared> shared() const { return editor->shared(); }

  kgui::testing::OffscreenWindow window{480, 320};
  SceneLayoutEditor* editor = nullptr;
};

TEST(PannelControls, ADirectionDragTurnsLiveAndRecordsOneEntryFromItsStart) {
  EditorInTree v;
  ASSERT_TRUE(v.editor->game().has_value());
  {
    // The block ends the guard before the slider is used, as changed() locks the state to read the
    // start value.
    auto st = v.shared()->state.lock();
    st->direction = 0.2f;
    st->selection = {BodyKey::tile(0)};
  }
  const CommitSlider slider = direction_slider(v.shared());
  for (const float x : {0.6f, 0.7f, 0.8f}) {
    slider.changed(x, false);
    v.settle();
    EXPECT_NEAR(v.shared()->state.lock()->direction, angle_of_position(x, AngleForm::Quarter), 1e-5f);
  }
  EXPECT_EQ(v.shared()->state.lock()->history.size(), 0u);  // live moves record nothing
  // The release stands at 0.9 while the last move was at 0.8, so the entry's new value is shown to
  // come from the release itself.
  slider.changed(0.9f, true);
  v.settle();
  {
    const auto st = v.shared()->state.lock();
    ASSERT_EQ(st->history.size(), 1u);
    const auto& turn = std::get<EditEntry::SetDirection>(st->history.at(0).value);
    // The old value is the 0.2 set before the drag, not the angle of the last live move.
    EXPECT_FLOAT_EQ(turn.old_value, 0.2f);
    EXPECT_NEAR(turn.new_value, angle_of_position(0.9f, AngleForm::Quarter), 1e-5f);
  }
  // The next drag starts from where the last one ended.
  slider.changed(0.5f, false);
  // Move and release are posted without settling between them. The start was read at the move,
  // when the state still held the angle for 0.9, so the second entry begins there.
  slider.changed(0.5f, true);
  v.settle();
  const auto st = v.shared()->state.lock();
  ASSERT_EQ(st->history.size(), 2u);
  EXPECT_NEAR(std::get<EditEntry::SetDirection>(st->history.at(1).value).old_value,
              angle_of_position(0.9f, AngleForm::Quarter), 1e-5f);
}

TEST(PannelControls, AThicknessDragAppliesLiveAndRecordsOneEntryFromItsStart) {
  EditorInTree v;
  const float start = v.shared()->state.lock()->scene.tile_size.z;
  const CommitSlider slider = tile_thickness_slider(v.shared());
  // Both moves are handled before either request runs. The start is therefore the untouched
  // thickness, and the later request decides the live value.
  slider.changed(0.2f, false);
  slider.changed(0.4f, false);
  v.settle();
  EXPECT_NEAR(v.shared()->state.lock()->scene.tile_size.z, kTileThicknessRange.value_of(0.4f), 1e-6f);
  EXPECT_EQ(v.shared()->state.lock()->history.size(), 0u);
  // Releasing where the last move stood still has to record an entry, because the change is
  // measured from the drag's start.
  slider.changed(0.4f, true);
  v.settle();
  const auto st = v.shared()->state.lock();
  ASSERT_EQ(st->history.size(), 1u);
  const auto& entry = std::get<EditEntry::TileThickness>(st->history.at(0).value);
  EXPECT_FLOAT_EQ(entry.old_value, start);
  EXPECT_NEAR(entry.new_value, kTileThicknessRange.value_of(0.4f), 1e-6f);
}

TEST(PannelControls, TrackSlidersStoreWhileMovingAndRelayTheSelectedTrackOnceAtRelease) {
  SceneLayout scene = SceneLayout::create();
  CurveTrackData track;
  track.path = {{-0.1f, 0.0f}, {0.1f, 0.0f}};
  track.line = track.path;
  scene.curve_tracks = {track};
  EditorInTree v(EditorSource{std::nullopt, scene});
  v.editor->select_track(0);
  v.settle();
  // Locks anew at each call, and the temporary guard ends with the statement, so no lock is held
  // across changed() or settle().
  auto st = [&] { return v.shared()->state.lock(); };
  const std::size_t tiles = st()->tracks[0].tiles.size();
  struct Case {
    const char* what;
    std::function<void(float, bool)> changed;
    std::function<float(const EditorState&)> shown;  // the panel's value
    std::function<float(const TrackEdit&)> stored;
    float x, want;
  };
  // Both cases run on the same track one after the other, so history is counted relative to each
  // case's beginning. For the angle, 0.75 on the Quarter form is half of pi/2, which is pi/4.
  const std::vector<Case> cases{
      {"density", [&](float x, bool end) { track_density_changed(*v.shared(), x, end); },
       [](const EditorState& s) { return s.track_spacing; }, [](const TrackEdit& t) { return t.spacing; }, 0.1f,
       kTrackDensityRange.value_of(0.1f)},
      {"angle", [&](float x, bool end) { track_angle_changed(*v.shared(), x, end); },
       [](const EditorState& s) { return s.track_angle; }, [](const TrackEdit& t) { return t.angle_offset; }, 0.75f,
       kPi / 4},
  };
  for (const Case& c : cases) {
    const std::size_t entries = st()->history.size();
    const float before = c.stored(st()->tracks[0]);
    // Two different positions are sent so that the panel's value is seen to follow the later one.
    c.changed(c.x - 0.05f, false);
    c.changed(c.x, false);
    v.settle();
    EXPECT_NEAR(c.shown(*st()), c.want, 1e-5f) << c.what;
    // Exact equality is meant here: the stored value must not have been written at all.
    EXPECT_EQ(c.stored(st()->tracks[0]), before) << c.what << ": the track keeps its value until it is laid again";
    EXPECT_EQ(st()->history.size(), entries) << c.what << ": moving only stores";
    c.changed(c.x, true);
    v.settle();
    ASSERT_EQ(st()->history.size(), entries + 1) << c.what << ": the release lays the track once";
    EXPECT_TRUE(std::holds_alternative<EditEntry::ReplaceTrack>(st()->history.at(entries).value)) << c.what;
    EXPECT_NEAR(c.stored(st()->tracks[0]), c.want, 1e-5f) << c.what;
  }
  EXPECT_NE(st()->tracks[0].tiles.size(), tiles);  // laid again at the new spacing
}

TEST(PannelControls, TheIntervalFieldPostsOnlyUserNumbersAndTheEditorLimitsThem) {
  EditorInTree v;
  auto interval = [&] { return v.shared()->state.lock()->scene.trigger_interval_ms; };
  trigger_interval_changed(*v.shared(), "+250", true);
  v.settle();
  EXPECT_EQ(interval(), 250u);
  // Neither call posts anything, the first for its text and the second for its source, so the 250
  // from before stays.
  trigger_interval_changed(*v.shared(), "12a", true);
  trigger_interval_changed(*v.shared(), "700", false);  // the program's own change
  v.settle();
  EXPECT_EQ(interval(), 250u);
  trigger_interval_changed(*v.shared(), "999999", true);
  v.settle();
  // The number parses and is posted as it is; the cap of 2000 is applied on the editor's side.
  EXPECT_EQ(interval(), 2000u);
}

TEST(PannelControls, ARequestAfterTheEditorClosedIsDropped) {
  EditorInTree v;
  // Holds the shared state past the editor's removal. From then on v.editor dangles, so the test
  // goes through this pointer only.
  const std::shared_ptr<EditorShared> shared = v.shared();
  bool ran = false;
  v.window.tree.root().remove(0);  // the editor closes
  v.window.tree.status_pass();
  // Capturing `ran` by reference is fine because the requests are delivered before the test
  // function ends.
  post_to_editor(*shared, [&](SceneLayoutEditor&) { ran = true; });
  v.window.tree.deliver();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace knockrow::gui::pannel_controls_test
