#pragma once

// CameraSettingWg: the small panel that shows a camera pose as numbers and lets the player set it: yaw and
// pitch on two sliders spanning -180 to 180 degrees, the position as three fields with two decimals. The
// editor's side panel and the play view's settings embed it; each gives the pose to show and a callback that
// receives every pose the player sets.
//
//   CameraSettingWg cam = CameraSettingWg::create(scene.camera, view_node,
//       [](const kgui::UiNode& host, const CameraSettings& pose) { apply(host, pose); });
//   column.push_back(std::move(cam.wg));
//   cam.update(pose_from_elsewhere);   // any thread: queues only the controls whose value changed
//
// Every keystroke that leaves a number within the ground's reach moves the camera; any other text changes
// nothing, and when the edit ends (Enter, or the field loses the focus) it is refused once with "Invalid
// Number" and the text, and the field shows the camera's coordinate again. A negative height is raised to 0.
//
// Locks: the state's TinyLock guards the stored pose only. It is released before the change callback or the
// error notice runs, so a host whose callback leads straight back to `update` on the same thread is safe.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "games/knockrow/types/scene_layout.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow::gui {

inline constexpr uint32_t kInvalidNumberText = 261;

// Angles on sliders, in degrees: Quarter sliders span -90 to +90, Half sliders -180 to +180. A position x in
// [0, 1] stands for an angle; an angle below the span stands at 0.
enum class AngleForm { Quarter, Half };
float degrees_of(float radians);
float angle_of_position(float x, AngleForm form);
float position_of_angle(float radians, AngleForm form);

// A coordinate typed by the player: an optional sign and a decimal number within the ground's reach
// (kGroundReach either way), nothing around it.
std::optional<float> parse_coordinate(std::string_view text);

// A small text showing `value` rounded toward zero (saturating at the 32-bit limits; NaN shows 0).
std::string number_label_text(float value);
kgui::UiWidgetBox number_label(float value);

using CameraChanged = std::function<void(const kgui::UiNode& host, const CameraSettings& pose)>;

class CameraSettingWg {
 public:
  using SliderRef = kgui::UpdaterWidgetRef<kgui::Slider, float>;
  using FieldRef = kgui::UpdaterWidgetRef<kgui::TextField, float>;

  struct State {
    SliderRef yaw{nullptr};
    SliderRef pitch{nullptr};
    std::array<FieldRef, 3> pos{FieldRef{nullptr}, FieldRef{nullptr}, FieldRef{nullptr}};  // x, y, z
    kgui::UiNode host;
    CameraChanged on_change;
    klib::TinyLock<CameraSettings> pose;  // what the controls show
  };

  // None: the default pose (0, 0.5, 0.5), yaw 0, pitch pi/4.
  static CameraSettingWg create(std::optional<CameraSettings> pose, kgui::UiNode host, CameraChanged on_change);

  // Brings the controls to a pose set elsewhere; any thread.
  void update(const CameraSettings& pose) const { update_camera_setting(*st, pose); }
  CameraSettings pose() const { return *st->pose.lock(); }

  std::shared_ptr<State> st;
  kgui::UiWidgetBox wg;

  // The controls' reactions, for the widgets' callbacks.
  static void update_camera_setting(State& st, const CameraSettings& pose);
  static void angle_moved(State& st, bool yaw, float progress);
  static void position_edited(State& st, std::size_t index, std::string_view text);
  // The end of a field's edit: a text that is no coordinate is reported and replaced by the coordinate.
  static void position_done(State& st, std::size_t index, std::string_view text, const kgui::UiNode& field);
};

}  // namespace knockrow::gui
