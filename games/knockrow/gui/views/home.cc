/*
 * Builds the home view: a header with settings button, search field and sort buttons above a
 * scrolling grid of scenes, tied together by one shared SceneListState. Typing, sort clicks and
 * width changes go into the state through callbacks. New rows and sort buttons come back through
 * slots taken from the two updater widgets before these move into the tree. The grid's first
 * update in a window queues a job that stores the window's GPU and text context in the state and
 * then starts the load.
 */
#include "games/knockrow/gui/views/home.h"

#include <string>
#include <utility>

#include "games/knockrow/data/app_settings.h"
#include "games/knockrow/gui/widgets/panel_layout.h"
#include "games/knockrow/gui/widgets/scene_list/scene_grid.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_tasks.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_widgets/layout_containers/responsive.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

using kgui::FlexCrossAlign;
using kgui::FlexMainAlign;
using kgui::FlexMainSize;
using kgui::ThemeColor;
using kgui::UiWidgetBox;

inline constexpr uint32_t kSearchPlaceholderText = 263;  // "Search scenes"
inline constexpr uint32_t kSettingText = 14;             // the toolkit's "Setting"
inline constexpr float kHeaderMaxWidth = 760;

// A value outside the three enumerators falls through the switch and gets the label of Recent,
// 305.
uint32_t sort_label(SceneSortMode mode) {
  switch (mode) {
    case SceneSortMode::Recent: return 305;
    case SceneSortMode::Created: return 311;
    case SceneSortMode::Title: return 291;
  }
  return 305;
}

kgui::FlexSettings flex(float gap, FlexMainSize size, FlexMainAlign main, FlexCrossAlign cross) {
  return kgui::FlexSettings{.flex = {size, main, cross}, .ch_margin = gap};
}

kgui::BoxInsets all(float v) { return {v, v, v, v}; }

// The callbacks share ownership of the state, so the field keeps it alive, but hold the settings
// by plain reference: the settings cell must outlive the field.
UiWidgetBox search_field(std::shared_ptr<SceneListState> state, AppSettingsCell& settings) {
  kgui::TextFieldProps p;
  p.placeholder = kgui::UiStr(kgui::LcText{kSearchPlaceholderText, {}});
  p.no_decoration = true;
  p.input_layer_fallback = true;
  p.ime_disabled = !settings.current().search_ime;
  p.on_change = [state](std::string_view text, kgui::TextOnChangeFrom) { state->set_search_text(std::string(text)); };
  p.on_ev = [&settings](const kgui::TextFieldEv& ev, kgui::TextField& field, kgui::UiWidgetAncestors&,
                        kgui::UiContext&) {
    if (ev.kind != kgui::TextFieldEv::Kind::Focused) return;
    // The switch may have changed in the settings meanwhile; the field tells the input method after this.
    // (Its input interests depend only on `disabled` and `input_layer_fallback`, which stay as built.)
    field.props.ime_disabled = !settings.current().search_ime;
    field.st.ime_preedit.clear();
  };
  p.intercept_key_ev = [state](kgui::TextField& field, const kgui::KeyboardEvent& key) {
    // The release of Escape and all other keys are not intercepted. Escape itself counts as
    // handled even when there was no text to clear.
    if (key.physical.code() != kgui::KeyCode::Escape || key.state == kgui::KeyState::Released) return false;
    // The lock is a temporary that ends with this statement, so it is not held while
    // set_search_text runs.
    const bool has_text = !state->fields.lock()->search_text.empty();
    if (has_text) {
      state->set_search_text(std::string());
      field.clear_text();  // the state has the empty text already: the field tells it nothing
    }
    return true;
  };
  return UiWidgetBox::make<kgui::TextField>(std::move(p));
}

UiWidgetBox settings_row(const std::shared_ptr<const SceneListHooks>& hooks) {
  kgui::ThemedButtonProps<kgui::ButtonOnClickFull> p;
  p.child = kgui::TextRaw::from_tr_id_boxed(kSettingText);
  p.on_click = [hooks](kgui::ButtonRaw<kgui::ButtonOnClickFull>&, kgui::UiWidgetAncestors&, kgui::UiContext& ctx) {
    // The hook is optional: when it is empty, a click does nothing.
    if (hooks->open_app_settings) hooks->open_app_settings(ctx);
  };
  std::vector<UiWidgetBox> row;
  row.push_back(
      kgui::themed_button<kgui::ButtonOnClickFull>(ThemeColor::last_bg_lerp_fg(0.1f), ThemeColor::fg(), std::move(p)));
  return UiWidgetBox::make<kgui::FlexRow>(kgui::FlexRow::Props{
      flex(0, FlexMainSize::Max, FlexMainAlign::End, FlexCrossAlign::Center), children_list(std::move(row))});
}

UiWidgetBox header(UiWidgetBox settings, UiWidgetBox search, UiWidgetBox sort_bar) {
  std::vector<UiWidgetBox> parts;
  parts.push_back(std::move(settings));
  parts.push_back(plain_box(all(8), 8, ThemeColor::bg_lerp_fg(0.12f), std::move(search)));
  parts.push_back(std::move(sort_bar));
  UiWidgetBox column = UiWidgetBox::make<kgui::FlexColumn>(kgui::FlexColumn::Props{
      flex(8, FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Start), children_list(std::move(parts))});
  // Caps the column's width: in a space of 1000 it gets at most 760 and Center puts it in the
  // middle, while a space of 500 is already below the cap.
  UiWidgetBox limited = UiWidgetBox::make<kgui::LimitedBoxRaw>(kgui::LimitedBoxRawProps{
      .limits = kgui::UiBoxLimits{.width = {0, kHeaderMaxWidth}, .height = {}}, .child = std::move(column)});
  UiWidgetBox centred = UiWidgetBox::make<kgui::Center>(kgui::CenterProps{.child = std::move(limited)});
  return plain_box({10, 12, 10, 12}, 0, ThemeColor::val({}), std::move(centred));
}

UiWidgetBox scroll_area(UiWidgetBox grid) {
  kgui::ScrollBoxProps p;
  // The padding of 24 lies inside the scroll box, so it scrolls along with the grid.
  p.child = plain_box(all(24), 0, ThemeColor::val({}), std::move(grid));
  p.expand = kgui::Axes::HORIZONTAL;
  return UiWidgetBox::make<kgui::FlexedBox>(
      kgui::FlexedBoxProps{.flex = 1, .child = kgui::ScrollBoxV::new_boxed(std::move(p))});
}

// The list's width is the window's safe width: new columns and a refresh when it changed.
bool on_list_resized(const std::shared_ptr<SceneListState>& state, const kgui::UiContext& ctx) {
  const kgui::Rect safe = kgui::safe_rect(ctx.meta);
  state->set_list_width(safe.right - safe.left);
  return false;
}

}  // namespace

std::vector<UiWidgetBox> sort_mode_selector(const std::shared_ptr<SceneListState>& state, SceneSortMode mode) {
  std::vector<UiWidgetBox> buttons;
  for (SceneSortMode m : {SceneSortMode::Recent, SceneSortMode::Created, SceneSortMode::Title}) {
    kgui::ThemedButtonProps<kgui::ButtonOnClick> p;
    p.child = kgui::TextRaw::from_tr_id_boxed(sort_label(m));
    // A click after the state is gone does nothing; a strong pointer here would let the buttons
    // keep the state alive.
    p.on_click = [weak = std::weak_ptr<SceneListState>(state), m] {
      if (auto st = weak.lock()) st->set_sort_mode(m);
    };
    const bool selected = m == mode;
    buttons.push_back(kgui::themed_button<kgui::ButtonOnClick>(
        selected ? ThemeColor::primary() : ThemeColor::last_bg_lerp_fg(0.1f),
        selected ? ThemeColor::val({255, 255, 255, 255}) : ThemeColor::fg(), std::move(p)));
  }
  return buttons;
}

// The context goes in before the load is spawned, so the load can rely on finding it in the state.
// The load runs as a job of its own and is not awaited here. Both parameters are taken by value,
// so the coroutine owns them after the caller's variables are gone.
klib::Future<void> scene_list_mount_task(std::shared_ptr<SceneListState> state, ViewCtx view_ctx) {
  state->set_view_ctx(std::move(view_ctx));
  state->store.spawn_job(scene_list_load_task(state));
  co_return;
}

HomeView Home::build(SceneListHooks hooks_value, SceneStore store) {
  // Fetched before the store is moved into the state below; the search field's callback keeps this
  // reference.
  AppSettingsCell& settings_cell = store.settings_cell();
  auto hooks = std::make_shared<const SceneListHooks>(std::move(hooks_value));

  // Until the state delivers other rows, the grid holds just the new-scene tile, laid out for one
  // column.
  std::vector<UiWidgetBox> first;
  first.push_back(new_scene_tile(*hooks));
  auto grid = std::make_unique<kgui::UpdaterWidget<kgui::FlexColumn>>(
      std::in_place, kgui::FlexColumn::Props{flex(8, FlexMainSize::Max, FlexMainAlign::Center, FlexCrossAlign::End),
                                             children_list(grid_rows(std::move(first), 1))});
  // Taken while grid still owns the widget; the pointer is moved into the tree further down, and
  // later updates go through the slot.
  const ListSlot list_slot = grid->new_ref();

  // The sort buttons hold the state; the state reaches them only through the slot, and weakly.
  auto state_cell = std::make_shared<std::weak_ptr<SceneListState>>();
  auto sort_bar = std::make_unique<kgui::UpdaterWidget<kgui::FlexRow>>(
      std::in_place,
      kgui::FlexRow::Props{flex(3, FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::End), children_list({})});
  const OrderSlot order_slot = sort_bar->new_ref();
  // The order callback needs the very state that create is about to return, so it looks it up in
  // state_cell, which is filled right afterwards. A call before that, or after the state is gone,
  // finds nothing and returns. A mode rebuilds the three buttons with that one highlighted;
  // nullopt leaves the bar empty.
  auto state = SceneListState::create(
      scene_grid_builder(list_slot, hooks),
      [order_slot, state_cell](std::optional<SceneSortMode> mode) {
        auto st = state_cell->lock();
        if (!st) return;
        queue_children(order_slot, mode ? sort_mode_selector(st, *mode) : std::vector<UiWidgetBox>{});
      },
      std::move(store));
  *state_cell = state;
  // The first buttons are written straight into the props, which works only until the bar is moved
  // into the header below; later changes go through order_slot.
  sort_bar->widget.props.children = children_list(sort_mode_selector(state, SceneSortMode::Recent));

  std::vector<UiWidgetBox> parts;
  parts.push_back(header(settings_row(hooks), search_field(state, settings_cell),
                         kgui::UpdaterWidget<kgui::FlexRow>::boxed(std::move(sort_bar))));
  parts.push_back(scroll_area(kgui::UpdaterWidget<kgui::FlexColumn>::boxed(std::move(grid))));

  kgui::ResponsiveProps<kgui::FlexColumn> rp;
  rp.call_after_mounted = true;
  rp.child.reset(new kgui::FlexColumn(kgui::FlexColumn::Props{
      flex(8, FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Stretch), children_list(std::move(parts))}));
  // With call_after_mounted set, this also runs after mounting, so the state gets a width without
  // waiting for a resize.
  rp.callback = [state](kgui::Responsive<kgui::FlexColumn>&, kgui::UiWidgetAncestors&, kgui::UiContext& ctx) {
    return on_list_resized(state, ctx);
  };
  UiWidgetBox responsive = UiWidgetBox::make<kgui::Responsive<kgui::FlexColumn>>(std::move(rp));
  UiWidgetBox root = kgui::SafeAreaRaw::new_boxed(
      UiWidgetBox::make<kgui::Center>(kgui::CenterProps{.expand = kgui::Axes::BOTH, .child = std::move(responsive)}),
      false);

  // The first update pass in a window stores the window's context and starts the load; like every job of the
  // list, through the store's spawner, which a test joins before the store's cache and settings go.
  list_slot.queue_update_full([state](kgui::FlexColumn&, kgui::UiWidgetAncestors&, kgui::UiContext& ctx) {
    // view_ctx_of runs here, during the update pass, so the job receives its own ViewCtx and no
    // reference to ctx.
    state->store.spawn_job(scene_list_mount_task(state, view_ctx_of(ctx)));
  });
  return HomeView{std::move(root), SceneListForHome{std::move(state)}};
}

}  // namespace knockrow::gui
