// The side panel's last block, which depends on the edit mode: Domino (direction, thickness, the selected
// tile's trigger), Ball (size, density, the selected ball's trigger) and Track (spacing and angle of curve
// tracks). Exactly one exists at a time; the panel is rebuilt on every edit-mode change.

#include <string>
#include <utility>

#include "games/knockrow/gui/widgets/panel_layout.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_triggers.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_hub.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"

namespace knockrow::gui {
namespace pannel_sections {

using kgui::UiWidgetBox;

// Two of these ids serve more than one block: kAutoToppleText and kAsTriggerText appear in both
// the Domino and the Ball section, so changing either number changes both.
constexpr uint32_t kDirectionText = 315;
constexpr uint32_t kTileThicknessText = 303;
constexpr uint32_t kAutoToppleText = 317;
constexpr uint32_t kTileTriggerHelpText = 300;
constexpr uint32_t kAsTriggerText = 301;
constexpr uint32_t kReverseText = 264;
constexpr uint32_t kTriggerIntervalText = 322;
constexpr uint32_t kBallSettingsText = 284;
constexpr uint32_t kBallSizeText = 308;
constexpr uint32_t kBallDensityText = 259;
constexpr uint32_t kPlaceBallText = 313;
constexpr uint32_t kBallTriggerHelpText = 260;
constexpr uint32_t kTriggerDirectionText = 306;
constexpr uint32_t kTriggerSpeedText = 286;
constexpr uint32_t kCurveTrackText = 273;
constexpr uint32_t kTrackDensityText = 283;
constexpr uint32_t kAngleToTrackText = 320;

using Weak = std::weak_ptr<EditorShared>;

kgui::FlexProps column_flex() {
  return {.main_size = kgui::FlexMainSize::NoSpace,
          .main_align = kgui::FlexMainAlign::Start,
          .cross_align = kgui::FlexCrossAlign::Start};
}

UiWidgetBox column(std::vector<UiWidgetBox> items) {
  return panel_flex(Dir::Column, 3, column_flex(), std::move(items));
}

// The help text is inserted as the first row, so callers pass only the control rows. `rows` is
// taken by value, which keeps the insertion out of the caller's own vector.
UiWidgetBox trigger_box(uint32_t help, std::vector<UiWidgetBox> rows) {
  rows.insert(rows.begin(), game_text(help));
  return kgui::StyledBoxRaw::padded({0, 0, 0, 8}, column(std::move(rows)));
}

// Posts `op` with the value unless the editor is gone.
template <class Op>
auto posting(const Weak& weak, Op op) {
  // The callback ends up stored in a widget, so it holds only the weak pointer and locks it on
  // each call; a strong one would let the widget keep the editor alive. The generic `args` let one
  // helper serve checkboxes (bool) and sliders (float, bool). Both `op` and the arguments are
  // copied into the posted job, so it does not depend on this call's locals and `op` stays usable
  // for the next change. Neither lambda is mutable, so `op` must be callable as const.
  return [weak, op = std::move(op)](auto... args) {
    if (auto s = weak.lock()) post_to_editor(*s, [op, args...](SceneLayoutEditor& e) { op(e, args...); });
  };
}

// The starting check state is only a placeholder: both callers hand the toggle's ref to
// follow_trigger, which sets the real state before the section is returned.
PannelToggle as_trigger_box(const Weak& weak) {
  return pannel_checkbox(false, true, posting(weak, [](SceneLayoutEditor& e, bool v) { e.set_as_trigger(v); }));
}

// Registers `show` for Trigger events, then shows the single selection's trigger state as it is now: the rebuild
// that a selection's mode change starts may come after the selection job sent its Trigger event.
template <class Show>
void follow_trigger(const std::shared_ptr<EditorShared>& shared, Show show,
                    std::vector<klib::TaskEventCbHandle>& handles) {
  // Registering comes before reading the state, so a trigger change between the two steps is not
  // lost. `show` is copied into the handler because it is called once more below. It may therefore
  // run twice for the same state and must only set values, not toggle or accumulate them.
  handles.push_back(on_pannel_event<PannelEvent::Trigger>(*shared, show));
  // The state lock is a temporary that ends with this statement, so `show` updates the widgets
  // without holding it. The caller must not already hold that lock.
  const PannelEvent::Trigger now = trigger_panel_of(*shared->state.lock());
  show(now);
}

UiWidgetBox slider_row(uint32_t label, UiWidgetBox slider) {
  return label_row(label, widgets(grow(std::move(slider))));
}

// The field is filled once, from the interval given at build time; no ref to it is kept, so
// Trigger events do not rewrite its text.
UiWidgetBox interval_field(const Weak& weak, uint32_t interval) {
  kgui::TextFieldProps p;
  p.text = std::to_string(interval);
  p.placeholder = kgui::UiStr(std::string_view("0"));
  p.on_change = [weak](std::string_view text, kgui::TextOnChangeFrom from) {
    // The raw text is passed on together with whether the user typed it, so a change made by the
    // program can be told apart from an edit. An emptied field arrives here as empty text, with
    // "0" showing only as the placeholder.
    if (auto s = weak.lock()) trigger_interval_changed(*s, text, from == kgui::TextOnChangeFrom::User);
  };
  return grow(UiWidgetBox::make<kgui::TextField>(std::move(p)));
}

// Sliders work in positions rather than in angles or lengths, so each value is converted on the
// way in. The two CommitSlider objects are copied into the callbacks and receive each move along
// with the flag for its end.
UiWidgetBox domino(const std::shared_ptr<EditorShared>& shared, const PannelValues& v,
                   std::vector<klib::TaskEventCbHandle>& handles) {
  const Weak weak = shared;
  const CommitSlider turn = direction_slider(shared);
  PannelSlider direction = pannel_slider(position_of_angle(v.direction, AngleForm::Quarter),
                                         [turn](float x, bool end) { turn.changed(x, end); });
  const CommitSlider thick = tile_thickness_slider(shared);
  PannelSlider thickness = pannel_slider(kTileThicknessRange.position_of(v.tile_thickness),
                                         [thick](float x, bool end) { thick.changed(x, end); });
  PannelToggle as_trigger = as_trigger_box(weak);
  PannelToggle reverse =
      pannel_checkbox(false, true, posting(weak, [](SceneLayoutEditor& e, bool r) { e.set_trigger_reverse(r); }));

  // The handler captures just the slider's ref; capturing `shared` would make the editor's own
  // event registration hold the editor. The angle form must match the one used for the starting
  // position, or the same angle would move the thumb. Thickness has no such handler: its position
  // is set from `v` when the section is built.
  handles.push_back(
      on_pannel_event<PannelEvent::Direction>(*shared, [ref = direction.ref](const PannelEvent::Direction& e) {
        ref.set_value(position_of_angle(e.value, AngleForm::Quarter));
      }));
  follow_trigger(
      shared,
      [as = as_trigger.ref, rev = reverse.ref](const PannelEvent::Trigger& e) {
        const TriggerControls c = trigger_controls_of(e);
        as.set_value(c.as_trigger);
        rev.set_value(c.reverse);
      },
      handles);

  // The widgets are moved into the layout last. The handlers above copied the refs beforehand, so
  // they do not touch the moved-from PannelSlider and PannelToggle objects.
  return column(widgets(
      label_row(kDirectionText, widgets(number_label(-90), grow(std::move(direction.widget)), number_label(90))),
      slider_row(kTileThicknessText, std::move(thickness.widget)), game_text(kAutoToppleText),
      trigger_box(kTileTriggerHelpText,
                  widgets(label_row(kAsTriggerText, widgets(std::move(as_trigger.widget))),
                          label_row(kReverseText, widgets(std::move(reverse.widget))),
                          label_row(kTriggerIntervalText, widgets(interval_field(weak, v.trigger_interval_ms)))))));
}

UiWidgetBox ball(const std::shared_ptr<EditorShared>& shared, const PannelValues& v,
                 std::vector<klib::TaskEventCbHandle>& handles) {
  const Weak weak = shared;
  // The end-of-drag flag is ignored for size and density, so each move posts a new value to the
  // editor in the same way as the release does.
  PannelSlider size = pannel_slider(
      kBallSizeRange.position_of(v.ball_size),
      posting(weak, [](SceneLayoutEditor& e, float x, bool) { e.set_ball_size(kBallSizeRange.value_of(x)); }));
  PannelSlider density = pannel_slider(
      kBallDensityRange.position_of(v.ball_density),
      posting(weak, [](SceneLayoutEditor& e, float x, bool) { e.set_ball_density(kBallDensityRange.value_of(x)); }));
  PannelToggle as_trigger = as_trigger_box(weak);
  // Moves change the mark live; the release records one edit.
  PannelSlider direction = pannel_slider(
      0.5f,
      posting(weak, [](SceneLayoutEditor& e, float x,
                       bool end) { e.set_trigger_ball_angle(angle_of_position(x, AngleForm::Half), end); }),
      true);
  // The default launch speed here and the 0.5 of the direction slider are only starting positions;
  // follow_trigger replaces both with those of the selected ball's trigger state before this
  // function returns.
  PannelSlider speed =
      pannel_slider(kTriggerSpeedRange.position_of(kDefaultBallLaunchSpeed),
                    posting(weak, [](SceneLayoutEditor& e, float x,
                                     bool end) { e.set_trigger_ball_speed(kTriggerSpeedRange.value_of(x), end); }),
                    true);

  // A size change arriving as an event moves the slider through the same range that turns slider
  // positions into sizes, so both directions agree. Density is not followed this way; it keeps the
  // position from `v` until the user moves it or the panel is rebuilt.
  handles.push_back(on_pannel_event<PannelEvent::BallSize>(*shared, [ref = size.ref](const PannelEvent::BallSize& e) {
    ref.set_value(kBallSizeRange.position_of(e.value));
  }));
  follow_trigger(
      shared,
      [as = as_trigger.ref, dir = direction.ref, sp = speed.ref](const PannelEvent::Trigger& e) {
        const TriggerControls c = trigger_controls_of(e);
        as.set_value(c.as_trigger);
        // The enabled state and the position both come from the same TriggerControls value, so a
        // slider that becomes disabled still gets a defined position instead of keeping the
        // previous ball's.
        set_slider_enabled(dir, c.direction.enabled);
        dir.set_value(c.direction.progress);
        set_slider_enabled(sp, c.speed.enabled);
        sp.set_value(c.speed.progress);
      },
      handles);

  return column(widgets(
      game_text(kBallSettingsText), slider_row(kBallSizeText, std::move(size.widget)),
      slider_row(kBallDensityText, std::move(density.widget)), game_text(kPlaceBallText), game_text(kAutoToppleText),
      trigger_box(kBallTriggerHelpText, widgets(label_row(kAsTriggerText, widgets(std::move(as_trigger.widget))),
                                                slider_row(kTriggerDirectionText, std::move(direction.widget)),
                                                slider_row(kTriggerSpeedText, std::move(speed.widget))))));
}

// Unlike the ball sliders, these call functions on EditorShared directly instead of posting a job,
// and they pass the end-of-drag flag through so that a move and a release can be handled
// differently.
UiWidgetBox track(const std::shared_ptr<EditorShared>& shared, const PannelValues& v,
                  std::vector<klib::TaskEventCbHandle>& handles) {
  const Weak weak = shared;
  PannelSlider density = pannel_slider(kTrackDensityRange.position_of(v.track_spacing), [weak](float x, bool end) {
    if (auto s = weak.lock()) track_density_changed(*s, x, end);
  });
  PannelSlider angle = pannel_slider(position_of_angle(v.track_angle, AngleForm::Quarter), [weak](float x, bool end) {
    if (auto s = weak.lock()) track_angle_changed(*s, x, end);
  });
  // Spacing and angle events feed back into the sliders with the same conversions as the starting
  // positions. The handlers hold only refs, so they do not extend the editor's life.
  handles.push_back(
      on_pannel_event<PannelEvent::TrackSpacing>(*shared, [ref = density.ref](const PannelEvent::TrackSpacing& e) {
        ref.set_value(kTrackDensityRange.position_of(e.value));
      }));
  handles.push_back(
      on_pannel_event<PannelEvent::TrackAngle>(*shared, [ref = angle.ref](const PannelEvent::TrackAngle& e) {
        ref.set_value(position_of_angle(e.value, AngleForm::Quarter));
      }));
  return column(widgets(game_text(kCurveTrackText), slider_row(kTrackDensityText, std::move(density.widget)),
                        slider_row(kAngleToTrackText, std::move(angle.widget))));
}

}  // namespace pannel_sections

// `values` gives the starting positions, while the trigger controls read the shared state again
// during the build. Each section appends its event registrations to `handles`, which stays with
// the caller.
kgui::UiWidgetBox mode_section(const std::shared_ptr<EditorShared>& shared, const PannelValues& values,
                               std::vector<klib::TaskEventCbHandle>& handles) {
  switch (values.edit_mode) {
    case EditMode::Ball: return pannel_sections::ball(shared, values, handles);
    case EditMode::Track: return pannel_sections::track(shared, values, handles);
    // Domino leaves the switch so that the return below also covers a value outside the enum. With
    // no default case, compilers can still warn when a new edit mode is not listed.
    case EditMode::Domino: break;
  }
  return pannel_sections::domino(shared, values, handles);
}

}  // namespace knockrow::gui
