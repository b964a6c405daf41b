/*
 * Builds the drop-down of zoom percentages and the labelled settings row around it. The items are
 * keyed by whole percentage, and ui_scale_percent turns a float scale into such a key before it is
 * looked up. A choice goes from the inner select to the window's scale and then to the owner's
 * callback; in the other direction, place reads the context's zoom and moves the selection to it.
 */
#include "kgui/ui/ui_components/ui_scale_setting.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

namespace kgui {
namespace {

SelectProps<UiScaleItem, uint8_t> scale_select_props() {
  SelectProps<UiScaleItem, uint8_t> p;
  p.items = ui_scale_items();
  p.padding = BoxInsets{3, 6, 3, 6};
  p.inflator = WidgetInflatorFns<UiScaleItem, uint8_t, TextRaw>{
      [](const UiScaleItem& item, size_t) { return item.first; }, [](const UiScaleItem&) { return false; },
      [](UiScaleItem& item, size_t) { return TextRaw::from_props(UiStr(item.second)); }};
  // The callback belongs to the owner, which is found through the ancestors: the direct parent has
  // to be a UiScaleSelect, and anything else is fatal.
  p.on_select = [](UiScaleInner& select, size_t i, UiWidgetAncestors& ancestors, UiContext&) {
    const std::vector<UiScaleItem>& items = select.items();
    if (i >= items.size()) klib::fatal("UiScaleSelect: chosen option beyond the items");
    const float scale = static_cast<float>(items[i].first) / 100.0f;
    select.node.set_ui_scale(scale);
    UiWidget* parent = ancestors.parent();
    UiScaleSelect* owner = parent ? parent->as_any().downcast<UiScaleSelect>() : nullptr;
    if (!owner) klib::fatal("UiScaleSelect: the scale select outside its owner");
    if (owner->props.on_change) owner->props.on_change(scale);
  };
  return p;
}

}  // namespace

uint8_t ui_scale_percent(float scale) {
  const float p = std::round(scale * 100.0f);  // halves away from zero
  // The NaN test has to precede the cast: clamp lets NaN through, and converting it to an integer
  // is undefined. Out-of-range values are clamped for the same reason, so 3.0 gives 300 and then
  // 255.
  if (std::isnan(p)) return 0;
  return static_cast<uint8_t>(std::clamp(p, 0.0f, 255.0f));
}

std::vector<UiScaleItem> ui_scale_items() {
  constexpr std::array<uint8_t, 12> kPercents{50, 67, 75, 80, 90, 100, 110, 125, 133, 150, 175, 200};
  std::vector<UiScaleItem> items;
  for (uint8_t p : kPercents) items.emplace_back(p, fmt::format("{}%", p));
  return items;
}

UiScaleSelect::UiScaleSelect(UiScaleSelectProps p) : st(scale_select_props()), props(std::move(p)) {
  if (props.default_value) st.select_key(ui_scale_percent(*props.default_value));
}

std::string UiScaleSelect::debug() const {
  return fmt::format("UiScaleSelect {{ st: {}, ui_node: UiNode({:#x}) }}", st.debug(), node.id());
}

void UiScaleSelect::place(const UiWidgetRect& place, UiContextData& ctx) {
  const uint8_t percent = ui_scale_percent(ctx.meta.zoom);
  const std::vector<UiScaleItem>& items = st.items();
  // Selecting is skipped when the chosen key already matches, so a place with an unchanged zoom
  // leaves the selection alone.
  if (!st.st.selected || items.at(*st.st.selected).first != percent) st.select_key(percent);
  place_self(place, ctx);
  visit_child_place(st, place, ctx);
}

UiWidgetBox UiScaleSetting::new_boxed(UiScaleSelectProps props) {
  // The label takes the free width, so that the select ends the row as the theme select ends its own.
  auto label = UiWidgetBox::make<Expand>(ExpandProps{.expand = Axes::HORIZONTAL,
                                                     .force_expand = Axes::HORIZONTAL | Axes::VERTICAL,
                                                     .flex = 1,
                                                     .child = UiWidgetBox::make<TextRaw>(TextRaw::from_tr_id(49))});
  FlexContainerRawProps<UiWidgetListPair<UiWidgetBox>> row{
      {.ch_no_shrink = true, .flex = {FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Center}, .ch_margin = 0},
      UiWidgetListPair<UiWidgetBox>(std::move(label))};
  // The pair holds the label as its first child; the select goes into the list behind it and so
  // comes second in the row.
  row.children.rest.items.push_back(UiScaleSelect::new_boxed(std::move(props)));
  return UiWidgetBox::make<FlexRowPair>(std::move(row));
}

}  // namespace kgui
