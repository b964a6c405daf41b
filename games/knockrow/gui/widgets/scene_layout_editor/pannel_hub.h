#pragma once

// The editor's side panel: a slot whose whole content is replaced when the edit mode changes or the panel
// is collapsed or expanded. A content is the widget tree (header bar, scene name, camera settings, the common
// controls, the section of the edit mode) together with the handles of the listeners it registered on the
// editor's panel events; replacing the content drops them, which unregisters its listeners.
//
//   PannelHub hub = PannelHub::create(shared);          // the editor's child
//   set_pannel_collapsed(shared, hub.slot, true);        // the header's Collapse button
//
// Controls send changes to the editor by post_to_editor (sliders, checkboxes, the switcher, the interval
// field) or, for buttons, by finding the editor among their ancestors. Listeners run on the thread that
// emitted the event and only queue into their control's update slot; the edit-mode listener posts the rebuild to
// the editor on the main thread (dropped once the editor is gone), where the new content is built from values
// copied under EditorShared's lock and with the lock released.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_controls.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"
#include "klib/event/task_event.h"

namespace knockrow::gui {

class SceneLayoutEditor;

using PannelSlot = kgui::UpdaterWidgetRef<kgui::UiWidgetBox>;

// The alpha of the panel card's background: nothing blurs the 3-D view under the card, so it is nearly opaque
// for its labels to read over any scene, in either theme.
inline constexpr uint8_t kPannelCardAlpha = 220;

struct PannelHub {
  // A new slot holding the first content.
  static PannelHub create(const std::shared_ptr<EditorShared>& shared);
  PannelSlot slot;
  kgui::UiWidgetBox wg;
};

// The values a content is built from, copied under EditorShared's lock.
struct PannelValues {
  std::string scene_name;
  CameraSettings camera;
  uint32_t height_layer = 0;
  float time_speed = 1;
  float direction = 0;
  float tile_thickness = 0;
  float ball_size = 0;
  float ball_density = 0;
  float track_spacing = 0;
  float track_angle = 0;
  uint32_t trigger_interval_ms = 0;
  EditMode edit_mode = EditMode::Domino;
  bool auto_height = false;
  bool snap_grid = false;
  bool show_grid = false;
  bool box_select = false;
  bool collapsed = false;
  bool has_selection = false;
};
PannelValues pannel_values(EditorShared& shared);

// The collapsed or the expanded content, as EditorShared says now.
kgui::UiWidgetBox pannel_content(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot);
void set_pannel_collapsed(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot, bool collapsed);
void rebuild_pannel(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot);

// --- Pieces the mode sections share with the common part ---

// A content: its tree and the listener handles it owns.
struct PannelContentProps {
  std::vector<klib::TaskEventCbHandle> handles;
  kgui::UiWidgetBox child;
};
class PannelContent final : public kgui::SingleChildBox<PannelContentProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override;
  kgui::AnyRef as_any() override { return kgui::AnyRef::of(*this); }
};

// A listener for one kind of panel event.
template <class Kind, class F>
klib::TaskEventCbHandle on_pannel_event(EditorShared& shared, F f) {
  return shared.pannel_events.add_listener([f = std::move(f)](const PannelEvent& e) {
    if (const Kind* k = std::get_if<Kind>(&e.value)) f(*k);
  });
}

// A slider of the panel's style in an update slot (its value is the progress); `changed` gets the position
// and whether the drag ended.
using PannelSliderRef = kgui::UpdaterWidgetRef<kgui::Slider, float>;
struct PannelSlider {
  kgui::UiWidgetBox widget;
  PannelSliderRef ref;
};
PannelSlider pannel_slider(float progress, std::function<void(float x, bool end)> changed, bool disabled = false);
// Sets a panel slider's usability (any thread).
void set_slider_enabled(const PannelSliderRef& ref, bool enabled);

// A checkbox in an update slot: its value sets the check and the usability.
using PannelToggleRef = kgui::UpdaterWidgetRef<kgui::CheckboxRaw, ToggleState>;
struct PannelToggle {
  kgui::UiWidgetBox widget;
  PannelToggleRef ref;
};
PannelToggle pannel_checkbox(bool checked, bool disabled, std::function<void(bool)> changed);

// The mode section of `values.edit_mode`, with its listeners appended to `handles` in their order.
kgui::UiWidgetBox mode_section(const std::shared_ptr<EditorShared>& shared, const PannelValues& values,
                               std::vector<klib::TaskEventCbHandle>& handles);

}  // namespace knockrow::gui
