/*
 * Builds the editor's side panel and keeps it in step with the editor. pannel_content chooses
 * between a header-only panel and the full one, which is laid out from one snapshot of the state.
 * Buttons call the editor found among their ancestors directly, while sliders, checkboxes and the
 * mode switcher post their requests to it. Changes come back as PannelEvents, whose listener
 * handles are owned by the content they update. Collapsing or changing the edit mode builds new
 * content and puts it into the PannelSlot, so control positions have to be recoverable from the
 * state.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_hub.h"

#include <utility>

#include <fmt/format.h>

#include "games/knockrow/gui/widgets/app_settings_wg.h"
#include "games/knockrow/gui/widgets/camera_setting_wg.h"
#include "games/knockrow/gui/widgets/panel_layout.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/slanted_switcher.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace pannel_hub {

using kgui::FlexCrossAlign;
using kgui::FlexMainAlign;
using kgui::FlexMainSize;
using kgui::ThemeColor;
using kgui::UiWidgetBox;
using Click = kgui::ButtonOnClickFull;
using Button = kgui::ButtonRaw<Click>;

// Ids handed to the text widgets in place of strings; each number has to match its entry in the
// text table.
constexpr uint32_t kSceneNameText = 258;
constexpr uint32_t kTopViewText = 278;
constexpr uint32_t kResetViewText = 307;
constexpr uint32_t kHeightLayerText = 290;
constexpr uint32_t kAutoHeightText = 294;
constexpr uint32_t kSnapGridText = 269;
constexpr uint32_t kShowGridText = 267;
constexpr uint32_t kTimeSpeedText = 275;
constexpr uint32_t kUndoText = 316;
constexpr uint32_t kRedoText = 310;
constexpr uint32_t kClearSelectionText = 272;
constexpr uint32_t kDeleteSelectedText = 288;
constexpr uint32_t kBoxSelectText = 321;
constexpr uint32_t kEditModeText = 266;
constexpr uint32_t kDominoText = 279;
constexpr uint32_t kBallText = 280;
constexpr uint32_t kTrackText = 304;
constexpr uint32_t kCollapseText = 289;
constexpr uint32_t kExpandText = 319;
constexpr uint32_t kHomeText = 46;     // the toolkit's "Home"
constexpr uint32_t kSettingText = 14;  // the toolkit's "Setting"
constexpr uint32_t kSaveText = 40;     // the toolkit's "Save"

// The arguments run size, cross, main, while the struct's fields run size, main, cross. The
// designated initializers keep the two alignments from being swapped.
kgui::FlexProps flex(FlexMainSize size, FlexCrossAlign cross, FlexMainAlign main) {
  return {.main_size = size, .main_align = main, .cross_align = cross};
}

// The editor among a button's ancestors (the panel always stands in one).
SceneLayoutEditor* editor_of(kgui::UiWidgetAncestors& ancestors) {
  // Returns the first match from index 0 on, or null when no ancestor is an editor; the click
  // handler then does nothing.
  for (size_t i = 0; i < ancestors.len(); ++i) {
    if (auto* e = ancestors.get(i)->as_any().downcast<SceneLayoutEditor>()) return e;
  }
  return nullptr;
}

UiWidgetBox button(uint32_t text, ThemeColor bg, ThemeColor fg, std::function<void(SceneLayoutEditor&, Button&)> op) {
  kgui::ThemedButtonProps<Click> p;
  p.child = kgui::TextRaw::from_tr_id_boxed(text);
  // Runs `op` inside the click itself, not through post_to_editor, so a request posted earlier may
  // still be waiting when it runs. The button is passed along for operations that need its node,
  // as the settings button does.
  p.on_click = [op = std::move(op)](Button& b, kgui::UiWidgetAncestors& ancestors, kgui::UiContext&) {
    if (SceneLayoutEditor* e = editor_of(ancestors)) op(*e, b);
  };
  return kgui::themed_button<Click>(bg, fg, std::move(p));
}

UiWidgetBox plain_button(uint32_t text, std::function<void(SceneLayoutEditor&, Button&)> op) {
  return button(text, ThemeColor::last_bg_lerp_fg(0.1f), ThemeColor::fg(), std::move(op));
}

// A button whose usability listeners change.
using ButtonSlot = kgui::UpdaterWidget<UiWidgetBox, bool>;
// `b` must hold a Button as made by button(), because both downcasts are dereferenced directly.
// The first state is set here; later ones arrive through the returned ref, which stays usable
// after the widget has been moved into a layout.
std::pair<UiWidgetBox, kgui::UpdaterWidgetRef<UiWidgetBox, bool>> switchable(UiWidgetBox b, bool enabled) {
  b.as_any().downcast<Button>()->set_disabled(!enabled);
  auto wrapper = std::make_unique<ButtonSlot>(std::in_place, std::move(b));
  wrapper->apply_value = [](UiWidgetBox& w, bool on) {
    w.as_any().downcast<Button>()->set_disabled(!on);
    w.ui_node().mark_dirty(false);
  };
  auto ref = wrapper->new_ref();
  return {ButtonSlot::boxed(std::move(wrapper)), std::move(ref)};
}

UiWidgetBox padded(kgui::BoxInsets padding, UiWidgetBox child) {
  return kgui::StyledBoxRaw::padded(padding, std::move(child));
}

UiWidgetBox header_bar(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot, bool collapsed) {
  std::vector<UiWidgetBox> row;
  row.push_back(plain_button(kHomeText, [](SceneLayoutEditor& e, Button&) { e.leave(); }));
  // `collapsed` is the state this header was built for. Each toggle replaces the header as well,
  // so asking for the opposite of the captured value stays correct. The state is held weakly so
  // that the panel's own closures do not keep it alive.
  row.push_back(plain_button(collapsed ? kExpandText : kCollapseText, [weak = std::weak_ptr<EditorShared>(shared), slot,
                                                                       collapsed](SceneLayoutEditor&, Button&) {
    if (auto s = weak.lock()) set_pannel_collapsed(s, slot, !collapsed);
  }));
  // Opening the settings is spawned as a task, so the click handler returns without waiting for
  // it.
  row.push_back(plain_button(
      kSettingText, [](SceneLayoutEditor&, Button& b) { klib::AppRuntime::spawn(open_app_settings(b.ui_node())); }));
  row.push_back(button(kSaveText, ThemeColor::primary(), ThemeColor::val({255, 255, 255, 255}),
                       [](SceneLayoutEditor& e, Button&) { e.save(); }));
  return padded(
      {3, 3, 3, 3},
      panel_flex(Dir::Row, 5, flex(FlexMainSize::Max, FlexCrossAlign::Center, FlexMainAlign::End), std::move(row)));
}

// The card at the right edge of the safe area, owning the listener handles.
UiWidgetBox framed(std::vector<UiWidgetBox> column, std::vector<klib::TaskEventCbHandle> handles) {
  kgui::CardProps card;
  card.can_focus = true;
  card.block_wheel = true;
  card.color = ThemeColor::bg_with_alpha(kPannelCardAlpha);
  card.child = panel_flex(Dir::Column, 5, flex(FlexMainSize::NoSpace, FlexCrossAlign::Start, FlexMainAlign::Start),
                          std::move(column));
  // The row takes the full width and aligns to its end, which is what puts the card on the right.
  UiWidgetBox row = panel_flex(Dir::Row, 0, flex(FlexMainSize::Max, FlexCrossAlign::Start, FlexMainAlign::End),
                               widgets(kgui::Card::new_boxed(std::move(card))));
  // The handles travel with the widgets they update, so replacing this content drops both
  // together.
  return UiWidgetBox::make<PannelContent>(
      PannelContentProps{std::move(handles), kgui::SafeAreaRaw::new_boxed(std::move(row), true)});
}

UiWidgetBox scene_name_box(const std::shared_ptr<EditorShared>& shared, const std::string& name) {
  kgui::TextFieldProps p;
  p.text = name;
  p.on_change = [weak = std::weak_ptr<EditorShared>(shared)](std::string_view text, kgui::TextOnChangeFrom from) {
    // Only typing renames the scene; a text set by the program is not written back. The rename
    // goes straight to the shared state within the callback, so the borrowed `text` is not kept
    // for later.
    if (from != kgui::TextOnChangeFrom::User) return;
    if (auto s = weak.lock()) s->rename_scene(text);
  };
  return padded({8, 5, 8, 5},
                label_row(kSceneNameText, widgets(grow(UiWidgetBox::make<kgui::TextField>(std::move(p))))));
}

// The two selection buttons are passed in ready-made because build_expanded keeps their refs to
// switch them; undo and redo have no such state here.
UiWidgetBox history_bar(UiWidgetBox clear, UiWidgetBox del) {
  std::vector<UiWidgetBox> row;
  row.push_back(plain_button(kUndoText, [](SceneLayoutEditor& e, Button&) { e.undo(); }));
  row.push_back(plain_button(kRedoText, [](SceneLayoutEditor& e, Button&) { e.redo(); }));
  row.push_back(std::move(clear));
  row.push_back(std::move(del));
  kgui::ScrollBoxPropsOf<kgui::UiAxisHorizontal> p;
  p.no_select_region = true;
  p.child = padded(
      {5, 5, 5, 5},
      panel_flex(Dir::Row, 3, flex(FlexMainSize::Max, FlexCrossAlign::Center, FlexMainAlign::Center), std::move(row)));
  return kgui::ScrollBoxH::new_boxed(std::move(p));
}

UiWidgetBox edit_mode_row(const std::shared_ptr<EditorShared>& shared, EditMode mode) {
  kgui::SlantedSwitcherProps p;
  // The order must follow EditMode's values, Domino 0, Ball 1, Track 2: the mode is cast to an
  // index for `selected`, and on_change maps the index back by the same numbers.
  p.options = {kgui::LcText{kDominoText, {}}, kgui::LcText{kBallText, {}}, kgui::LcText{kTrackText, {}}};
  p.slant_angle = 30.0f;
  p.gap = 3.0f;
  p.height = 20.0f;
  p.selected = static_cast<size_t>(mode);
  p.on_change = [weak = std::weak_ptr<EditorShared>(shared)](size_t i) {
    // An index other than 1 or 2 becomes Domino, so the result is a valid mode in any case.
    const EditMode m = i == 1 ? EditMode::Ball : i == 2 ? EditMode::Track : EditMode::Domino;
    if (auto s = weak.lock()) post_to_editor(*s, [m](SceneLayoutEditor& e) { e.set_edit_mode(m); });
  };
  kgui::ScrollBoxPropsOf<kgui::UiAxisHorizontal> sp;
  sp.no_select_region = true;
  sp.hide_scroll_bar = true;
  sp.render_no_scissor = true;
  sp.child = label_row(kEditModeText, widgets(kgui::SlantedSwitcher::new_boxed(std::move(p))));
  return kgui::ScrollBoxH::new_boxed(std::move(sp));
}

// A checkbox that posts `op` (value) to the editor.
UiWidgetBox posting_checkbox(const std::shared_ptr<EditorShared>& shared, uint32_t label, bool checked,
                             void (SceneLayoutEditor::*op)(bool)) {
  // The member pointer is captured with the new value and called on the editor once the request
  // runs, which lets one helper serve every on/off setting that has a plain bool setter.
  PannelToggle box = pannel_checkbox(checked, false, [weak = std::weak_ptr<EditorShared>(shared), op](bool v) {
    if (auto s = weak.lock()) post_to_editor(*s, [op, v](SceneLayoutEditor& e) { (e.*op)(v); });
  });
  return label_row(label, widgets(std::move(box.widget)));
}

UiWidgetBox build_expanded(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot) {
  // Taken once, and its lock is gone when the call returns. Everything below sets its first
  // position from `v`, while later changes come through the listeners.
  const PannelValues v = pannel_values(*shared);
  std::vector<klib::TaskEventCbHandle> handles;
  std::weak_ptr<EditorShared> weak = shared;

  // The camera part works both ways: user changes post a whole pose to the editor, and Camera
  // events write the editor's pose into the part's own state.
  CameraSettingWg camera =
      CameraSettingWg::create(v.camera, shared->node, [weak](const kgui::UiNode&, const CameraSettings& pose) {
        if (auto s = weak.lock()) post_to_editor(*s, [pose](SceneLayoutEditor& e) { e.set_camera_pose(pose); });
      });
  handles.push_back(on_pannel_event<PannelEvent::Camera>(*shared, [st = camera.st](const PannelEvent::Camera& e) {
    CameraSettingWg::update_camera_setting(*st, e.camera);
  }));

  // The release flag is ignored, so each move posts a layer. Positions snap through events: 0.53
  // is sent as layer 11, and an event for layer 11 sets the slider to 11 / 20 = 0.55.
  PannelSlider height = pannel_slider(float(v.height_layer) / float(kMaxHeightLayer), [weak](float x, bool) {
    if (auto s = weak.lock())
      post_to_editor(*s, [n = height_layer_of(x)](SceneLayoutEditor& e) { e.set_height_layer(n); });
  });
  handles.push_back(
      on_pannel_event<PannelEvent::HeightLayer>(*shared, [ref = height.ref](const PannelEvent::HeightLayer& e) {
        ref.set_value(float(e.value) / float(kMaxHeightLayer));
      }));

  // Both selection buttons are built before the rows because their refs are needed for the
  // listeners, while the widgets themselves are moved into history_bar later.
  auto [del, del_ref] =
      switchable(button(kDeleteSelectedText, ThemeColor::val({251, 192, 45, 255}), ThemeColor::val({0, 0, 0, 255}),
                        [](SceneLayoutEditor& e, Button&) { e.delete_selected(); }),
                 v.has_selection);
  auto [clear, clear_ref] =
      switchable(plain_button(kClearSelectionText, [](SceneLayoutEditor& e, Button&) { e.select(std::nullopt); }),
                 v.has_selection);
  // One listener for each button, with its own copy of the ref. The first state came from the
  // snapshot, so no event is needed to get the buttons right after a rebuild.
  for (const auto& ref : {del_ref, clear_ref}) {
    handles.push_back(on_pannel_event<PannelEvent::HasSelection>(
        *shared, [ref](const PannelEvent::HasSelection& e) { ref.set_value(e.value); }));
  }

  // No listener is registered for this slider here: it takes its position from the snapshot and
  // from then on only sends values.
  PannelSlider speed = pannel_slider(kTimeSpeedRange.position_of(v.time_speed), [weak](float x, bool) {
    if (auto s = weak.lock())
      post_to_editor(*s, [t = kTimeSpeedRange.value_of(x)](SceneLayoutEditor& e) { e.set_time_speed(t); });
  });

  const kgui::FlexProps column_flex = flex(FlexMainSize::NoSpace, FlexCrossAlign::Start, FlexMainAlign::Start);
  std::vector<UiWidgetBox> settings;
  // The end label 20 repeats kMaxHeightLayer, so the two have to be changed together.
  settings.push_back(
      label_row(kHeightLayerText, widgets(number_label(0), grow(std::move(height.widget)), number_label(20))));
  settings.push_back(posting_checkbox(shared, kAutoHeightText, v.auto_height, &SceneLayoutEditor::set_auto_height));
  settings.push_back(
      panel_flex(Dir::Row, 3, flex(FlexMainSize::NoSpace, FlexCrossAlign::Center, FlexMainAlign::Start),
                 widgets(posting_checkbox(shared, kSnapGridText, v.snap_grid, &SceneLayoutEditor::set_snap_grid),
                         posting_checkbox(shared, kShowGridText, v.show_grid, &SceneLayoutEditor::set_show_grid))));
  settings.push_back(label_row(kTimeSpeedText, widgets(grow(std::move(speed.widget)))));
  settings.push_back(history_bar(std::move(clear), std::move(del)));

  // The order of the pushes is the order from top to bottom.
  std::vector<UiWidgetBox> main;
  main.push_back(std::move(camera.wg));
  main.push_back(
      panel_flex(Dir::Row, 3, flex(FlexMainSize::Max, FlexCrossAlign::Center, FlexMainAlign::Center),
                 widgets(plain_button(kTopViewText, [](SceneLayoutEditor& e, Button&) { e.top_view(); }),
                         plain_button(kResetViewText, [](SceneLayoutEditor& e, Button&) { e.reset_view(); }))));
  main.push_back(panel_flex(Dir::Column, 3, column_flex, std::move(settings)));
  main.push_back(posting_checkbox(shared, kBoxSelectText, v.box_select, &SceneLayoutEditor::set_box_select_mode));
  main.push_back(edit_mode_row(shared, v.edit_mode));
  // It is given the handle list, so it has to run before framed() takes that list away at the end.
  main.push_back(mode_section(shared, v, handles));
  // The event may come from the editor's world-job queue: building there would hold every job behind it. The
  // rebuild runs on the main thread instead, in order with the requests and the header's collapse rebuilds.
  handles.push_back(on_pannel_event<PannelEvent::EditMode>(*shared, [weak, slot](const PannelEvent::EditMode&) {
    // The mode inside the event is not used. The rebuild reads the state again when it runs, so
    // after several quick changes the last rebuild shows the current mode.
    if (auto s = weak.lock()) {
      post_to_editor(*s, [slot](SceneLayoutEditor& e) { rebuild_pannel(e.shared(), slot); });
    }
  }));

  kgui::ScrollBoxProps scroll;
  scroll.no_select_region = true;
  scroll.child = padded({3, 12, 3, 5}, panel_flex(Dir::Column, 3, column_flex, std::move(main)));

  // Header and scene name stay outside the scroll box, so Home, collapse and Save remain reachable
  // however far the settings are scrolled.
  std::vector<UiWidgetBox> column;
  column.push_back(header_bar(shared, slot, false));
  column.push_back(scene_name_box(shared, v.scene_name));
  column.push_back(kgui::ScrollBoxV::new_boxed(std::move(scroll)));
  return framed(std::move(column), std::move(handles));
}

}  // namespace pannel_hub

std::string PannelContent::debug() const {
  return fmt::format("PannelContent {{ handles: {}, child: {} }}", props.handles.size(),
                     props.child ? props.child.debug() : "None");
}

// Reads all values under a single lock, so they belong to the same moment, and releases it on
// return so that widgets are built without holding it. has_selection is true when at least one of
// three things is present: a single selected item, a non-empty selection set or a selected track.
PannelValues pannel_values(EditorShared& shared) {
  const auto st = shared.state.lock();
  return PannelValues{
      .scene_name = st->scene.name,
      .camera = st->scene.camera,
      .height_layer = st->height_layer,
      .time_speed = st->time_speed,
      .direction = st->direction,
      .tile_thickness = st->scene.tile_size.z,
      .ball_size = st->ball_size,
      .ball_density = st->scene.ball_density,
      .track_spacing = st->track_spacing,
      .track_angle = st->track_angle,
      .trigger_interval_ms = st->scene.trigger_interval_ms,
      .edit_mode = st->edit_mode,
      .auto_height = st->auto_height,
      .snap_grid = st->snap_grid,
      .show_grid = st->show_grid,
      .box_select = st->box_select,
      .collapsed = st->pannel_collapsed,
      .has_selection = st->selected.has_value() || !st->selection.empty() || st->selected_track.has_value(),
  };
}

kgui::UiWidgetBox pannel_content(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot) {
  // The guard is a temporary that ends with the condition. That matters because build_expanded
  // locks the state again through pannel_values.
  if (shared->state.lock()->pannel_collapsed) {
    // The collapsed panel registers no listeners. Nothing is lost by that, since expanding it
    // builds the controls from the state as it is then.
    return pannel_hub::framed(widgets(pannel_hub::header_bar(shared, slot, true)), {});
  }
  return pannel_hub::build_expanded(shared, slot);
}

void set_pannel_collapsed(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot, bool collapsed) {
  // Written before the content is built, because pannel_content reads this flag to choose the
  // form. The guard ends with the statement, ahead of the next lock.
  shared->state.lock()->pannel_collapsed = collapsed;
  slot.replace_child(pannel_content(shared, slot));
}

void rebuild_pannel(const std::shared_ptr<EditorShared>& shared, const PannelSlot& slot) {
  // Keeps the collapsed flag as it is, so a mode change while the panel is collapsed yields a
  // collapsed panel again.
  slot.replace_child(pannel_content(shared, slot));
}

PannelHub PannelHub::create(const std::shared_ptr<EditorShared>& shared) {
  // Starts with an empty box because the slot comes from the wrapper and the content needs the
  // slot. The ref is taken before boxed() moves the wrapper away.
  auto wrapper = std::make_unique<kgui::UpdaterWidget<kgui::UiWidgetBox>>(std::in_place, kgui::UiWidgetBox());
  PannelSlot slot = wrapper->new_ref();
  // The content needs the slot it stands in: it arrives with the first update pass.
  slot.replace_child(pannel_content(shared, slot));
  return PannelHub{std::move(slot), kgui::UpdaterWidget<kgui::UiWidgetBox>::boxed(std::move(wrapper))};
}

PannelSlider pannel_slider(float progress, std::function<void(float x, bool end)> changed, bool disabled) {
  kgui::SliderProps p;
  p.progress = progress;
  p.disabled = disabled;
  // Narrows the slider's callback to the position and the release flag, which is all the panel's
  // handlers use.
  p.on_change = [changed = std::move(changed)](float now, float, bool done, kgui::Slider&, kgui::UiWidgetAncestors&,
                                               kgui::UiContext&) {
    changed(now, done);
    return true;
  };
  auto wrapper = std::make_unique<kgui::UpdaterWidget<kgui::Slider, float>>(std::in_place, std::move(p));
  // A value sent through the ref is the slider's progress in [0, 1], so callers convert their
  // quantity to a position first.
  wrapper->apply_value = [](kgui::Slider& s, float v) { s.set_progress(v); };
  PannelSliderRef ref = wrapper->new_ref();
  return PannelSlider{kgui::UpdaterWidget<kgui::Slider, float>::boxed(std::move(wrapper)), std::move(ref)};
}

void set_slider_enabled(const PannelSliderRef& ref, bool enabled) {
  // The ref's value channel carries the progress, so usability goes through a queued update
  // instead and leaves the slider's position alone.
  ref.queue_update([enabled](kgui::Slider& s) { s.set_disabled(!enabled); });
}

PannelToggle pannel_checkbox(bool checked, bool disabled, std::function<void(bool)> changed) {
  // The update value is a whole ToggleState, so mark and usability change in one step and cannot
  // be seen half applied.
  auto wrapper = std::make_unique<kgui::UpdaterWidget<kgui::CheckboxRaw, ToggleState>>(
      std::in_place, kgui::CheckboxRawProps{.checked = checked, .disabled = disabled, .on_change = std::move(changed)});
  wrapper->apply_value = [](kgui::CheckboxRaw& c, ToggleState t) {
    // Usability is held twice, in the checkbox's props and in its inner button, and both have to
    // be set or the look and the reaction to clicks would disagree.
    c.props.checked = t.on;
    c.props.disabled = !t.enabled;
    c.button.set_disabled(!t.enabled);
    c.node.mark_dirty(false);
  };
  PannelToggleRef ref = wrapper->new_ref();
  // A box blends its fill from the background it stands on (towards the foreground by 0.08, 0.2 when
  // disabled). On the panel's card that background is not opaque, and so was an unchecked box over the 3-D
  // view: the checkbox blends against the card's colour made opaque, as it would on an opaque card.
  auto opaque_card = [](kgui::UiContextMeta& meta) {
    // Works on a copy and provides that to the checkbox's subtree, so the rest of the card keeps
    // its translucent background. An already opaque background needs no override.
    kgui::UiTheme theme = meta.get<kgui::UiTheme>();
    if (theme.last_bg.a == 255) return;
    theme.last_bg.a = 255;
    meta.provide(std::move(theme));
  };
  // The theme box goes around the updater, so the override also holds when a later ToggleState
  // redraws the checkbox, and the ref still addresses the updater inside.
  return PannelToggle{kgui::ThemeBox::new_boxed(
                          opaque_card, kgui::UpdaterWidget<kgui::CheckboxRaw, ToggleState>::boxed(std::move(wrapper))),
                      std::move(ref)};
}

}  // namespace knockrow::gui
