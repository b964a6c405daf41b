/*
 * Runs a small toggle box that leaves input to an inner button and does the drawing itself. A
 * click enters through toggle, which finds the checkbox among the button's ancestors and has flip
 * change the value, mark the node dirty and report. place stores the box and its outline, and
 * render draws from them, so nothing appears until place has run. The mark is not a child, so
 * prepare, place and render call it by hand.
 */
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"

#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_geometry/rect_inset.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "kgui/ui/ui_widget/rect_meet.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"

namespace kgui {
namespace {

constexpr float kSide = 16;
constexpr float kBoxRadius = 2;
constexpr float kMarkHalf = 6.4f;

}  // namespace

ButtonRawProps<ButtonOnClickFull> checkbox_button_props() {
  ButtonRawProps<ButtonOnClickFull> props;
  props.border_radius = 3;
  props.bg = ThemeColor::primary();
  props.bg_hovered = ButtonLerpFg{0.1f};
  props.on_click = &CheckboxRaw::toggle;
  return props;
}

CheckboxRaw::CheckboxRaw(CheckboxRawProps p)
    : props(std::move(p)),
      mark(IconProps{.color = ThemeColor::fg(), .size = 2 * kMarkHalf, .icon = IconSvg::of_static(check_mark_svg())}) {
  // The button is told here, at construction; a later change to props.disabled alters the fill but
  // has to be passed to the button separately.
  button.set_disabled(props.disabled);
  node.mark_dirty(false);
}

std::string CheckboxRaw::debug() const {
  return fmt::format(
      "CheckboxRaw {{ ui_node: UiNode({:#x}), props: CheckboxRawProps {{ checked: {}, disabled: {}, on_change: {} }}, "
      "button: {} }}",
      node.id(), props.checked, props.disabled, props.on_change ? "Some" : "None", button.debug());
}

void CheckboxRaw::toggle(ButtonRaw<ButtonOnClickFull>&, UiWidgetAncestors& ancestors, UiContext&) {
  for (size_t i = 0; i < ancestors.len(); ++i) {
    if (auto* checkbox = ancestors.get(i)->as_any().downcast<CheckboxRaw>()) return checkbox->flip();
  }
}

void CheckboxRaw::flip() {
  props.checked = !props.checked;
  node.mark_dirty(false);
  // The callback runs from a local, so it may assign props.on_change without destroying itself.
  // Meanwhile the member is empty: a nested flip reports nothing, and a callback that leaves it
  // empty is put back. The checkbox must outlive the call, because the member is read afterwards.
  if (auto on_change = std::exchange(props.on_change, nullptr)) {
    on_change(props.checked);
    if (!props.on_change) props.on_change = std::move(on_change);
  }
}

ThemeColor CheckboxRaw::fill() const {
  if (props.checked && !props.disabled) return ThemeColor::primary();
  return ThemeColor::last_bg_lerp_fg(props.disabled ? 0.2f : 0.08f);
}

void CheckboxRaw::prepare(UiContextData& ctx) {
  mark.prepare_wrapper(ctx);
  visit_child_prepare(button, ctx);
}

void CheckboxRaw::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  const SizeRule rules[] = {{SizeRuleTag::WidthExact, kSide}, {SizeRuleTag::HeightExact, kSide}};
  sink.rules(rules);
}

UiLayoutInfo CheckboxRaw::measure(UiLayoutInfo limits, UiContextMeta&) {
  return UiLayoutInfo{limits.pos, kSide, kSide};
}

RectPair CheckboxRaw::layout(Rect rect, UiContextData& ctx) { return visit_child_layout(button, rect, ctx); }

void CheckboxRaw::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  st.box = inset_collapsing(place.reactive, 1);
  // Size without position, as the outline is relative to the box's corner: a move keeps it. At
  // scale 2 the precision is 0.5 / 2 = 0.25.
  const State::OutlineKey key{st.box.right - st.box.left, st.box.bottom - st.box.top, kBoxRadius,
                              0.5f / ctx.meta.scale};
  if (st.key != key) {
    st.outline.clear();
    rounded_rect_outline(Rect{0, 0, key.width, key.height}, ctx.meta.scale, st.outline, kBoxRadius);
    st.key = key;
  }
  const float cx = (st.box.left + st.box.right) * 0.5f;
  const float cy = (st.box.top + st.box.bottom) * 0.5f;
  const Rect square{cx - kMarkHalf, cy - kMarkHalf, cx + kMarkHalf, cy + kMarkHalf};
  mark.place_wrapper(UiWidgetRect{square, square}, ctx);
  visit_child_place(button, place, ctx);
}

void CheckboxRaw::render(UiContextData& ctx) {
  if (!st.key || !rects_meet(st.box, ctx.current_clip())) return;
  // Drawn first, so that the box covers the shadow beneath it.
  button.render_hover_shadow(ctx);
  BoxStyle style;
  style.radius = BorderRadius{kBoxRadius, kBoxRadius, kBoxRadius, kBoxRadius};
  style.bg = fill();
  ctx.render_box_style(style, st.box, st.outline, st.outline.size());
  if (props.checked) mark.render_wrapper(ctx);
}

}  // namespace kgui
