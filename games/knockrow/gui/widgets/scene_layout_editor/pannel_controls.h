#pragma once

// What the side panel's controls send to the editor: the maps between a slider's position x in [0, 1] and
// the value it stands for (over the ranges of editor_properties.h), the Trigger Interval field's reading, the drag
// start value of the sliders whose release commits, and the request path to the editor widget.
//
//   post_to_editor(*shared, [v = angle_of_position(x, AngleForm::Quarter)](SceneLayoutEditor& e) {
//     e.set_direction(v);
//   });
//
// Requests are posted to the editor's node and run on the main thread in the order they were posted; a
// request that arrives after the editor has gone is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "games/knockrow/gui/widgets/camera_setting_wg.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_properties.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"

namespace knockrow::gui {

class SceneLayoutEditor;

inline constexpr uint32_t kMaxHeightLayer = 20;
// The Height Layer slider's layer: x x 20 rounded, negative as 0, at most 20.
uint32_t height_layer_of(float x);

// The Trigger Interval field's number: an optional "+" then decimal digits, at most 4,294,967,295; anything
// else (empty, a lone sign, "-", another character, a larger value) is none.
std::optional<uint32_t> parse_trigger_interval(std::string_view text);

// Runs `op` on the editor widget of `shared`'s node, on the main thread; dropped when the editor is gone.
void post_to_editor(const EditorShared& shared, std::function<void(SceneLayoutEditor&)> op);

// The start value of a slider drag that commits on release: taken (by `read`) at the drag's first move,
// cleared by the release.
class DragStart {
 public:
  // The value the current drag started from; `read` is called at its first move.
  float at_move(const std::function<float()>& read);
  // Ends the drag: the start value, cleared for the next one.
  float at_release(const std::function<float()>& read);

 private:
  std::optional<float> start_;
};

// A slider whose drag changes the editor live and records one history entry at release: each move posts
// `live` (value), the release posts `commit` (value, the value read by `start_of` at the drag's first move).
struct CommitSlider {
  std::shared_ptr<EditorShared> shared;
  std::function<float(const EditorState&)> start_of;
  std::function<float(float x)> value_of;
  std::function<void(SceneLayoutEditor&, float value)> live;
  std::function<void(SceneLayoutEditor&, float value, float start)> commit;
  std::shared_ptr<DragStart> drag = std::make_shared<DragStart>();

  void changed(float x, bool end) const;
};
// Direction (the +-90 degree form): set_direction live, commit_direction at release.
CommitSlider direction_slider(std::shared_ptr<EditorShared> shared);
// Tile Thickness: apply_tile_thickness live, set_tile_thickness at release.
CommitSlider tile_thickness_slider(std::shared_ptr<EditorShared> shared);

// Track Density and Angle to Track: every move stores the value (the selected track's, else new tracks'); the
// release also lays the selected track again, once.
void track_density_changed(const EditorShared& shared, float x, bool end);
void track_angle_changed(const EditorShared& shared, float x, bool end);

// What the trigger controls of the Domino and Ball sections show after a Trigger event: As Trigger is on
// for a marked target and usable whenever there is a target; Reverse and the ball's direction and speed
// sliders only for a marked one. Before the first event every control is off and disabled.
struct ToggleState {
  bool on = false;
  bool enabled = false;
  friend bool operator==(const ToggleState&, const ToggleState&) = default;
};
struct SliderState {
  float progress = 0;
  bool enabled = false;
  friend bool operator==(const SliderState&, const SliderState&) = default;
};
struct TriggerControls {
  ToggleState as_trigger;
  ToggleState reverse;
  SliderState direction{0.5f, false};
  SliderState speed{kTriggerSpeedRange.position_of(kDefaultBallLaunchSpeed), false};
  friend bool operator==(const TriggerControls&, const TriggerControls&) = default;
};
TriggerControls trigger_controls_of(const PannelEvent::Trigger& e);

// The Trigger Interval field's change: user edits only; what does not read as a number posts nothing.
void trigger_interval_changed(const EditorShared& shared, std::string_view text, bool by_user);

}  // namespace knockrow::gui
