/*
 * Builds the camera panel, two angle sliders and three position fields, and keeps it in step with
 * a camera pose in both directions. The widgets and the returned CameraSettingWg share one State,
 * which holds the current pose, the host's callback and a reference to each control. User input
 * goes through angle_moved or position_edited, which change the stored pose and then report a copy
 * to the host. Changes from outside come in through update_camera_setting, which moves the
 * controls and does not call the host. Angles are radians in the pose, degrees on the labels and 0
 * to 1 on the sliders.
 */
#include "games/knockrow/gui/widgets/camera_setting_wg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "games/knockrow/gui/widgets/panel_layout.h"
#include "games/knockrow/render_3d/scene_geometry.h"
#include "kgui/app_utils/error_report.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "kgui/ui/ui_widgets/updater_widget/slider_updater.h"

namespace knockrow::gui {
namespace camera_setting_wg {

constexpr float kAnglePi = 3.1415927f;
constexpr uint32_t kViewSettingsText = 299;
constexpr uint32_t kYawText = 271;
constexpr uint32_t kPitchText = 265;

// The span to each side of zero, in degrees: Quarter covers -90 to 90, the other form -180 to 180.
float half_span(AngleForm form) { return form == AngleForm::Quarter ? 90.0f : 180.0f; }

using FieldUpdater = kgui::UpdaterWidget<kgui::TextField, float>;

std::string two_decimals(float v) { return fmt::format("{:.2f}", v); }

// A -180..180 slider in an update slot: `yaw` tells which angle it sets.
kgui::UiWidgetBox angle_slider(const std::shared_ptr<CameraSettingWg::State>& st, bool yaw, float angle,
                               CameraSettingWg::SliderRef& ref) {
  kgui::SliderProps p;
  p.progress = position_of_angle(angle, AngleForm::Half);
  // The callback holds the state weakly, so the slider does not keep it alive; once the state is
  // gone, a move is accepted and has no effect.
  p.on_change = [weak = std::weak_ptr<CameraSettingWg::State>(st), yaw](float now, float, bool, kgui::Slider&,
                                                                        kgui::UiWidgetAncestors&, kgui::UiContext&) {
    if (auto s = weak.lock()) CameraSettingWg::angle_moved(*s, yaw, now);
    return true;
  };
  auto wrapper = std::make_unique<kgui::SliderUpdater>(std::in_place, std::move(p));
  wrapper->apply_value = [](kgui::Slider& s, float progress) { s.set_progress(progress); };
  // The reference has to be taken before the wrapper is moved into its box on the next line. It is
  // how update_camera_setting reaches this slider later.
  ref = wrapper->new_ref();
  return grow(kgui::SliderUpdater::boxed(std::move(wrapper)));
}

kgui::UiWidgetBox position_field(const std::shared_ptr<CameraSettingWg::State>& st, std::size_t index, float value,
                                 CameraSettingWg::FieldRef& ref) {
  kgui::TextFieldProps p;
  p.text = two_decimals(value);
  auto wrapper = std::make_unique<FieldUpdater>(std::in_place, std::move(p));
  kgui::TextField& field = wrapper->widget;
  const std::weak_ptr<CameraSettingWg::State> weak = st;
  // Reacts to the user's typing alone. Text set by the program would otherwise come back as an
  // edit, rounded to two decimals.
  field.props.on_change = [weak, index](std::string_view text, kgui::TextOnChangeFrom from) {
    if (from != kgui::TextOnChangeFrom::User) return;
    if (auto s = weak.lock()) CameraSettingWg::position_edited(*s, index, text);
  };
  // Half-typed numbers are common while typing; a text is judged once, when its edit ends.
  field.props.on_commit = [weak, index, node = field.ui_node()](std::string_view text, const kgui::UiContextMeta&) {
    if (auto s = weak.lock()) CameraSettingWg::position_done(*s, index, text, node);
  };
  // Leaving the field ends an edit just as committing does, so both lead to position_done, which
  // does nothing for a valid number. The text is taken from the editor here, as this handler is
  // not passed it.
  field.props.on_ev = [weak, index](const kgui::TextFieldEv& ev, kgui::TextField& f, kgui::UiWidgetAncestors&,
                                    kgui::UiContext&) {
    if (ev.kind != kgui::TextFieldEv::Kind::Blurred) return;
    if (auto s = weak.lock()) CameraSettingWg::position_done(*s, index, f.st.st.ed.text, f.ui_node());
  };
  wrapper->apply_value = [](kgui::TextField& f, float v) {
    f.st.st.new_text = two_decimals(v);
    f.ui_node().mark_dirty(false);
  };
  ref = wrapper->new_ref();
  return grow(FieldUpdater::boxed(std::move(wrapper)));
}

kgui::FlexProps row_flex() {
  return {.main_size = kgui::FlexMainSize::Max,
          .main_align = kgui::FlexMainAlign::Start,
          .cross_align = kgui::FlexCrossAlign::Center};
}

}  // namespace camera_setting_wg

float degrees_of(float radians) { return radians * 180.0f / camera_setting_wg::kAnglePi; }

// Maps 0 to 1 onto -span to span and converts to radians. In the Half form 0.75 gives 1.5 * 180 -
// 180 = 90 degrees, about 1.571; in the Quarter form it gives 45 degrees.
float angle_of_position(float x, AngleForm form) {
  const float span = camera_setting_wg::half_span(form);
  return ((2.0f * x) * span - span) * camera_setting_wg::kAnglePi / 180.0f;
}

// The inverse of angle_of_position: 90 degrees in the Half form gives (90 + 180) * 0.5 / 180 =
// 0.75. Angles below -span are held at 0; there is no matching limit at the upper end.
float position_of_angle(float radians, AngleForm form) {
  const float span = camera_setting_wg::half_span(form);
  return std::max(0.0f, degrees_of(radians) + span) * 0.5f / span;
}

std::optional<float> parse_coordinate(std::string_view text) {
  // std::from_chars does not take a leading plus, so one is removed by hand; the next line turns
  // away a second one, as in "++5".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  float v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // The whole text must be used up, so "1.5x" and "2 " are refused. The range test is written
  // negated because from_chars also reads "nan" and "inf": a NaN fails every comparison, so a
  // plain `> kGroundReach` would let it through.
  if (ec != std::errc() || end != text.data() + text.size() || !(std::fabs(v) <= kGroundReach)) return std::nullopt;
  return v;
}

// Drops the fraction toward zero, so -1.9 gives "-1". NaN and values outside int32_t are answered
// before the cast, which would be undefined for them. 2147483647.0f is really 2147483648 as a
// float, so `>=` catches the first value that does not fit.
std::string number_label_text(float value) {
  if (std::isnan(value)) return "0";
  const float t = std::trunc(value);
  if (t >= 2147483647.0f) return "2147483647";
  if (t <= -2147483648.0f) return "-2147483648";
  return fmt::format("{}", static_cast<int32_t>(t));
}

kgui::UiWidgetBox number_label(float value) { return kgui::TextRaw::from_ui_str_boxed(number_label_text(value)); }

// The state comes first because each control takes a weak pointer to it and leaves its own
// reference in it. Without a pose, the controls start from a default CameraSettings.
CameraSettingWg CameraSettingWg::create(std::optional<CameraSettings> pose_in, kgui::UiNode host,
                                        CameraChanged on_change) {
  const CameraSettings pose = pose_in.value_or(CameraSettings{});
  auto st = std::make_shared<State>();
  st->host = std::move(host);
  st->on_change = std::move(on_change);
  *st->pose.lock() = pose;

  std::vector<kgui::UiWidgetBox> column;
  column.push_back(game_text(camera_setting_wg::kViewSettingsText));
  for (const bool yaw : {true, false}) {
    column.push_back(panel_flex(
        Dir::Row, 3, camera_setting_wg::row_flex(),
        widgets(game_text(yaw ? camera_setting_wg::kYawText : camera_setting_wg::kPitchText), number_label(-180),
                camera_setting_wg::angle_slider(st, yaw, yaw ? pose.yaw : pose.pitch, yaw ? st->yaw : st->pitch),
                number_label(180))));
  }
  std::vector<kgui::UiWidgetBox> fields;
  // The index ties together the letter shown, the coordinate of the pose and the slot in st->pos
  // that later updates go through.
  for (std::size_t i = 0; i < 3; ++i) {
    fields.push_back(kgui::TextRaw::from_ui_str_boxed(std::string(1, "xyz"[i])));
    fields.push_back(camera_setting_wg::position_field(st, i, pose.pos[int(i)], st->pos[i]));
  }
  column.push_back(panel_flex(Dir::Row, 3, camera_setting_wg::row_flex(), std::move(fields)));
  kgui::UiWidgetBox wg = panel_flex(Dir::Column, 5,
                                    {.main_size = kgui::FlexMainSize::NoSpace,
                                     .main_align = kgui::FlexMainAlign::Start,
                                     .cross_align = kgui::FlexCrossAlign::Stretch},
                                    std::move(column));
  // The returned object takes the strong reference made here. If it is dropped while the widgets
  // still show, their callbacks find no state and do nothing.
  return CameraSettingWg{std::move(st), std::move(wg)};
}

// Touches only the controls whose value differs from the stored pose. When the host sends back a
// pose the user has just typed, it is already stored, so a field reading "1.5" is not rewritten to
// "1.50" in the middle of typing.
void CameraSettingWg::update_camera_setting(State& st, const CameraSettings& pose) {
  auto stored = st.pose.lock();
  if (stored->yaw != pose.yaw) st.yaw.set_value(position_of_angle(pose.yaw, AngleForm::Half));
  if (stored->pitch != pose.pitch) st.pitch.set_value(position_of_angle(pose.pitch, AngleForm::Half));
  for (int i = 0; i < 3; ++i) {
    if (stored->pos[i] != pose.pos[i]) st.pos[std::size_t(i)].set_value(pose.pos[i]);
  }
  *stored = pose;
}

void CameraSettingWg::angle_moved(State& st, bool yaw, float progress) {
  CameraSettings pose;
  {
    // The lock ends with this block, before the host is called, so the host may call
    // update_camera_setting, which takes the same lock. It gets a copy of the full pose, not just
    // the angle that moved.
    auto stored = st.pose.lock();
    (yaw ? stored->yaw : stored->pitch) = angle_of_position(progress, AngleForm::Half);
    pose = *stored;
  }
  if (st.on_change) st.on_change(st.host, pose);
}

void CameraSettingWg::position_edited(State& st, std::size_t index, std::string_view text) {
  const std::optional<float> v = parse_coordinate(text);
  // Half-typed text such as "-" leaves the pose as it was and reports nothing; position_done
  // judges it later.
  if (!v) return;
  CameraSettings pose;
  {
    auto stored = st.pose.lock();
    stored->pos[int(index)] = *v;
    // Keeps the camera's height at 0 or above whichever coordinate was edited: "-2" typed for y is
    // stored and reported as 0.
    stored->pos.y = std::max(stored->pos.y, 0.0f);
    pose = *stored;
  }
  if (st.on_change) st.on_change(st.host, pose);
}

// Valid text was already applied by position_edited, so only text that does not parse needs work:
// it is reported and the field goes back to the stored coordinate. Typing "12" and then "12a"
// leaves 12 stored, and the field returns to "12.00".
void CameraSettingWg::position_done(State& st, std::size_t index, std::string_view text, const kgui::UiNode& field) {
  if (parse_coordinate(text)) return;
  kgui::report_error(field, kgui::LcText{kInvalidNumberText, {}}, std::string(text));
  // The value is copied out and the lock released at the end of this statement, before the field
  // is set.
  const float shown = st.pose.lock()->pos[int(index)];
  st.pos[index].set_value(shown);
}

}  // namespace knockrow::gui
