/*
 * Builds the settings column for theme and UI scale and connects its selects to the preferences
 * store. The stored choices are read while the widgets are being built, so a later change to the
 * store does not reach a column that already exists. Picking a theme first saves it and then posts
 * an event that carries the window's root node.
 */
#include "kgui/ui/ui_components/ui_preferences/ui_preferences.h"

#include <array>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/ui/ui_components/ui_preferences/ui_prefs_store.h"
#include "kgui/ui/ui_components/ui_scale_setting.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

namespace kgui {
namespace {

constexpr uint32_t kThemeColorText = 42;

// Auto, Light, Dark: the option's byte and its label's toolkit text.
constexpr std::array<std::pair<uint8_t, uint32_t>, 3> kThemeOptions{{{2, 54}, {0, 22}, {1, 25}}};

// The select works on the choice's byte, while the table order sets the row order: row 0 is byte 2
// (Auto), row 1 is byte 0 (Light) and row 2 is byte 1 (Dark).
UiWidgetBox theme_select() {
  SelectProps<uint8_t, uint8_t> p;
  for (const auto& [choice, text] : kThemeOptions) p.items.push_back(choice);
  p.padding = BoxInsets{3, 6, 3, 6};
  p.inflator = WidgetInflatorFns<uint8_t, uint8_t, TextRaw>{
      [](const uint8_t& choice, size_t) { return choice; }, [](const uint8_t&) { return false; },
      [](uint8_t& choice, size_t) {
        for (const auto& [c, text] : kThemeOptions) {
          if (c == choice) return TextRaw::from_tr_id(text);
        }
        // Not reached as long as the items come from the same table that supplies the labels.
        klib::fatal("UiPreferences: a theme option without a label");
      }};
  p.value = static_cast<uint8_t>(saved_theme_choice().value_or(ThemeChoice::Auto));
  p.on_select = [](ThemeSelect& select, size_t i, UiWidgetAncestors&, UiContext&) {
    // The index is the row, not the choice: row 2 yields byte 1, Dark.
    const uint8_t choice = select.items().at(i);
    // A failed save is only logged, so the event below is still posted and the window changes for
    // this run.
    persist_theme_choice(static_cast<ThemeChoice>(choice));
    post_app_event(ev::SetTheme{choice, select.node.root()});
  };
  return UiWidgetBox::make<ThemeSelect>(std::move(p));
}

// Axis sets the direction of the container. The children are moved into a heap-held list that the
// ListBox takes over, so the caller's vector is spent.
template <class Axis>
UiWidgetBox flex(FlexProps flex, std::vector<UiWidgetBox> children) {
  auto kids = std::make_unique<VecChildren<UiWidgetBox>>();
  kids->items = std::move(children);
  using F = FlexContainerRaw<Axis, ListBox>;
  return UiWidgetBox::make<F>(typename F::Props{FlexSettings{false, flex, 3}, ListBox(std::move(kids))});
}

}  // namespace

UiWidgetBox UiPreferences::new_boxed() {
  std::vector<UiWidgetBox> theme_row;
  // The label takes the row's free width (an Expand that does not expand would leave it to the centring and
  // put the label in the middle), so it lines up with the UI-scale row's label.
  theme_row.push_back(UiWidgetBox::make<Expand>(
      ExpandProps{.expand = Axes::HORIZONTAL,
                  .flex = 1,
                  .child = UiWidgetBox::make<TextRaw>(TextRaw::from_tr_id(kThemeColorText))}));
  theme_row.push_back(theme_select());
  std::vector<UiWidgetBox> rows;
  rows.push_back(
      flex<UiAxisHorizontal>({FlexMainSize::Max, FlexMainAlign::Center, FlexCrossAlign::Start}, std::move(theme_row)));
  // Without a stored scale the default is passed on empty, leaving the starting value to the scale
  // row. The callback only saves; the theme row's callback also posts its event.
  rows.push_back(UiScaleSetting::new_boxed(
      UiScaleSelectProps{.default_value = saved_ui_scale(), .on_change = [](float s) { persist_ui_scale(s); }}));
  rows.push_back(EmptyBox::new_widget_ref());
  return flex<UiAxisVertical>({FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Start}, std::move(rows));
}

}  // namespace kgui
