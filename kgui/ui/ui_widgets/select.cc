/*
 * Builds the widget trees of a drop-down's trigger and popup, works out where the popup goes, and
 * holds the event and focus steps that need no item type. The select template calls make_trigger
 * and popup_box once while it is constructed, keeps raw pointers to the two slots, and later
 * resizes or replaces what they hold through resize_slot, choice_box and arrow_box. tap_kind sorts
 * the events of the trigger and, through mask_event, those of the mask. A slot's content must stay
 * a SizedBoxRaw, or resize_slot ends in a fatal error.
 */
#include "kgui/ui/ui_widgets/select.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"

namespace kgui::select_detail {
namespace {

// A box with `padding` and nothing drawn.
UiWidgetBox plain_box(BoxInsets padding, UiWidgetBox child) {
  StyledBoxRawProps p;
  p.padding = padding;
  p.style.bg = ThemeColor::val(Color{});
  p.style.border = BoxBorder{ThemeColor::val(Color{}), 0};
  p.child = std::move(child);
  return StyledBoxRaw::new_boxed(std::move(p));
}

UiWidgetBox sized(Size size, UiWidgetBox child) {
  return UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{size, std::move(child)});
}

}  // namespace

UiWidgetBox arrow_box(float h) {
  auto icon = UiWidgetBox::make<Icon>(IconProps{.size = 0.8f * h, .icon = IconSvg::of_static(select_chevron_svg())});
  return sized(Size{h, h}, UiWidgetBox::make<Center>(CenterProps{0, std::move(icon)}));
}

UiWidgetBox choice_box(UiWidgetBox choice, bool align_center, Size size) {
  if (align_center) choice = UiWidgetBox::make<Center>(CenterProps{0, std::move(choice)});
  return sized(size, std::move(choice));
}

// Writes to the live box instead of queueing a new one. measure_options calls this during prepare,
// and the replacement content it queues arrives later, so without the direct write the layout that
// follows would still use the old size.
void resize_slot(Slot& slot, Size size) {
  SizedBoxRaw* box = slot.widget.as_any().downcast<SizedBoxRaw>();
  if (!box) klib::fatal("Select: a trigger slot without its sized box");
  box->props.size = size;
  box->node.mark_dirty(false);
}

TriggerParts make_trigger(const BoxInsets& padding, bool disabled) {
  TriggerParts parts;
  auto choice = std::make_unique<Slot>(std::in_place, sized(Size{18, 12}, EmptyBox::new_widget_ref()));
  auto arrow = std::make_unique<Slot>(std::in_place, arrow_box(12));
  // The pointers are taken before the owners move into the row. They stay valid because the slots
  // themselves stay where they are on the heap.
  parts.choice = choice.get();
  parts.arrow = arrow.get();
  FlexContainerRawProps<UiWidgetListPair<UiWidgetBox>> row{
      {.ch_no_shrink = false,
       .flex = {FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Start},
       .ch_margin = 0},
      UiWidgetListPair<UiWidgetBox>(Slot::boxed(std::move(choice)))};
  row.children.rest.items.push_back(Slot::boxed(std::move(arrow)));
  // The cache sits inside the button, so the theme it catches is the one the trigger's content
  // gets; measure_options later measures the options with it.
  auto cache = std::make_unique<ThemeCache<UiWidgetBox>>(UiWidgetBox::make<FlexRowPair>(std::move(row)));
  parts.theme_cache = cache.get();

  ButtonRawProps<ButtonOnClick> b;
  b.disabled = disabled;
  b.border_radius = 3;
  // A visible one-unit frame in the theme's primary colour, hovered or not.
  b.border_style = ButtonBorderStyle{
      .animate = true, .width = 1, .color = ThemeColor::primary(), .color_hovered = ThemeColor::primary()};
  // Both fills are equal, so hovering does not change the background.
  b.bg = ThemeColor::bg();
  b.bg_hovered = ThemeColor::bg();
  b.fg = ThemeColor::fg();
  b.child = plain_box(padding, UiWidgetBox(std::move(cache)));
  parts.button = std::make_unique<Trigger>(std::move(b));
  return parts;
}

// The padding is split around the scroll box: top and bottom lie outside it and stay put, left and
// right lie inside and scroll with the list. Padding {3, 6, 3, 6} becomes {3, 0, 3, 0} outside and
// {0, 6, 0, 6} inside.
UiWidgetBox popup_box(const BoxInsets& padding, UiWidgetBox list) {
  ScrollBoxPropsOf<UiAxisVertical> sp;
  sp.child = plain_box(BoxInsets{0, padding.right, 0, padding.left}, std::move(list));
  sp.inherit = true;
  sp.no_select_region = true;
  StyledBoxRawProps p;
  p.padding = BoxInsets{padding.top, 0, padding.bottom, 0};
  p.style.radius = BorderRadius{3, 3, 3, 3};
  p.style.border = BoxBorder{ThemeColor::val(Color{}), 0};
  p.style.bg = ThemeColor::bg();
  p.style.shadow = BoxShadow{Vec2{1, 1}, Color{0, 0, 0, 255}, 3, BoxShadowKind::ThemeColor};
  p.child = ScrollBoxV::new_boxed(std::move(sp));
  return StyledBoxRaw::new_boxed(std::move(p));
}

Rect popup_rect(Rect area, Rect reactive, Rect visible, Size measured) {
  const float a = area.bottom - area.top;
  const float cap = 0.9f * a;
  // NaN needs its own branch, because std::min with NaN as its first argument returns NaN, which
  // would spread into top and bottom.
  const float height = std::isnan(measured.height) ? cap : std::min(measured.height, cap);
  float top = std::max(area.top, visible.top);
  // In an area from 0 to 600, a height of 900 is capped to 540; with the trigger at 400 the sum
  // passes 600, so top becomes 600 - 30 - 540 = 30. Because of the cap, a popup moved up starts at
  // least 5 % below the area's top.
  if (area.bottom < top + height) top = area.bottom - 0.05f * a - height;
  const float left = (reactive.left + reactive.right) / 2 - measured.width / 2;
  const float right = left + measured.width, bottom = top + height;
  return Rect{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// A RawTap is kept apart from a Tap because the trigger stops it without opening, and the mask
// swallows it without closing. Events that are no gesture, or carry none, give None.
TapKind tap_kind(BoxedWidgetEvent& event) {
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  if (!g || !g->gesture) return TapKind::None;
  const GestureKind& kind = g->gesture->ty;
  if (std::holds_alternative<gesture::RawTap>(kind)) return TapKind::RawTap;
  if (std::holds_alternative<gesture::Tap>(kind) || std::holds_alternative<gesture::DoubleTap>(kind))
    return TapKind::Tap;
  return TapKind::None;
}

void release_focus_below(UiWidget& select, UiWidgetAncestors& ancestors, UiContext& ctx) {
  constexpr uint16_t kFocus = UiNodeStatus::FOCUSED | UiNodeStatus::FOCUS_REQUEST;
  if (!(select.ui_node().cell().any_status() & kFocus)) return;
  // This works from `select` downwards, so the words of the nodes above it need the loop that
  // follows; otherwise they would go on reporting a focused node below them.
  StatusManager::apply_focus(select, true, ctx);
  // The focus is unique and was below the select: no ancestor has a focused node below it any more.
  for (size_t i = 0; i < ancestors.len(); ++i) {
    UiNodeCell& cell = ancestors.get(i)->ui_node().cell();
    CellLock lock(cell);
    UiNodeCell::clear(cell.subtree_status, UiNodeStatus::FOCUSED);
  }
}

WidgetEventControl mask_event(BoxedWidgetEvent& event, const std::function<void()>& close) {
  if (tap_kind(event) == TapKind::Tap) close();
  // Nothing under an open popup reacts: every event reaching the mask ends there.
  return WidgetEventControl::stop();
}

}  // namespace kgui::select_detail
