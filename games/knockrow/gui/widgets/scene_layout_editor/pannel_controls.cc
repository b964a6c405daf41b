/*
 * Turns what the side panel's controls report into calls on the editor widget. A raw slider
 * position or field text is converted at once, and only the finished value is captured in a
 * closure that post_to_editor sends on. CommitSlider::changed also keeps the value a drag began
 * at, in a DragStart that copies of the slider share through a pointer. In the other direction,
 * trigger_controls_of works out what the trigger controls show from an editor event.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_controls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "kgui/ui/ui_node/widget_call.h"

namespace knockrow::gui {
uint32_t height_layer_of(float x) {
  const float n = x * float(kMaxHeightLayer) + 0.5f;
  // The negated test also catches NaN, which fails each comparison and must not reach the integer
  // cast. In range, the added 0.5 rounds: x = 0.53 gives 11.1, so layer 11.
  if (!(n > 0.0f)) return 0;
  if (n >= float(kMaxHeightLayer)) return kMaxHeightLayer;
  return static_cast<uint32_t>(n);
}

std::optional<uint32_t> parse_trigger_interval(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
    // Checked after each digit, so n never exceeds 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap, however long the text is.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

void post_to_editor(const EditorShared& shared, std::function<void(SceneLayoutEditor&)> op) {
  kgui::post_widget_call<SceneLayoutEditor>(
      shared.node, [op = std::move(op)](SceneLayoutEditor& editor, const kgui::WidgetCallArgs&) { op(editor); });
}

float DragStart::at_move(const std::function<float()>& read) {
  if (!start_) start_ = read();
  return *start_;
}

float DragStart::at_release(const std::function<float()>& read) {
  // A release with no move before it takes its start value here, so a start always exists.
  const float start = at_move(read);
  start_.reset();
  return start;
}

void CommitSlider::changed(float x, bool end) const {
  auto read = [&] { return start_of(*shared->state.lock()); };
  const float value = value_of(x);
  if (end) {
    // The start is read while the closure is built, not when it runs; by then the release position
    // has long been converted too.
    post_to_editor(*shared, [commit = commit, value, start = drag->at_release(read)](SceneLayoutEditor& e) {
      commit(e, value, start);
    });
  } else {
    // Has to come before the post: the live call overwrites the very value that start_of reads.
    drag->at_move(read);
    post_to_editor(*shared, [live = live, value](SceneLayoutEditor& e) { live(e, value); });
  }
}

CommitSlider direction_slider(std::shared_ptr<EditorShared> shared) {
  return CommitSlider{
      .shared = std::move(shared),
      .start_of = [](const EditorState& st) { return st.direction; },
      .value_of = [](float x) { return angle_of_position(x, AngleForm::Quarter); },
      .live = [](SceneLayoutEditor& e, float v) { e.set_direction(v); },
      .commit = [](SceneLayoutEditor& e, float v, float start) { e.commit_direction(v, start); },
  };
}

CommitSlider tile_thickness_slider(std::shared_ptr<EditorShared> shared) {
  return CommitSlider{
      .shared = std::move(shared),
      .start_of = [](const EditorState& st) { return st.scene.tile_size.z; },
      .value_of = [](float x) { return kTileThicknessRange.value_of(x); },
      .live = [](SceneLayoutEditor& e, float v) { e.apply_tile_thickness(v); },
      .commit = [](SceneLayoutEditor& e, float v, float start) { e.set_tile_thickness(v, start); },
  };
}

void track_density_changed(const EditorShared& shared, float x, bool end) {
  post_to_editor(shared, [v = kTrackDensityRange.value_of(x), end](SceneLayoutEditor& e) {
    // The value is stored first because laying the track again picks up the stored one.
    e.set_track_density(v);
    if (end) e.relay_selected_track();
  });
}

void track_angle_changed(const EditorShared& shared, float x, bool end) {
  post_to_editor(shared, [v = angle_of_position(x, AngleForm::Quarter), end](SceneLayoutEditor& e) {
    e.set_track_angle(v);
    if (end) e.relay_selected_track();
  });
}

TriggerControls trigger_controls_of(const PannelEvent::Trigger& e) {
  // A mark without a target counts as unmarked, so the dependent controls stay disabled.
  const bool marked = e.has_target && e.is_trigger;
  return TriggerControls{
      .as_trigger = {e.is_trigger, e.has_target},
      .reverse = {e.reverse, marked},
      .direction = {position_of_angle(e.ball_angle, AngleForm::Half), marked},
      .speed = {kTriggerSpeedRange.position_of(e.ball_speed), marked},
  };
}

void trigger_interval_changed(const EditorShared& shared, std::string_view text, bool by_user) {
  if (!by_user) return;
  if (const std::optional<uint32_t> n = parse_trigger_interval(text)) {
    post_to_editor(shared, [n = *n](SceneLayoutEditor& e) { e.set_trigger_interval(n); });
  }
}

}  // namespace knockrow::gui
