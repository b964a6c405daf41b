#include "kgui/ui/ui_widgets/checkbox/checkbox.h"

#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_geometry/rect_clip.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "kgui/ui/ui_widget/size_rules.h"

namespace kgui {
namespace {

constexpr float kSide = 16;
constexpr float kBoxRadius = 2;

}  // namespace

ButtonRawProps<ButtonOnClickFull> checkbox_button_props() {
  ButtonRawProps<ButtonOnClickFull> props;
  props.border_radius = 3;
  props.bg = ThemeColor::primary();
  props.bg_hovered = ButtonLerpFg{0.1f};
  props.on_click = &CheckboxRaw::toggle;
  return props;
}

CheckboxRaw::CheckboxRaw(CheckboxRawProps p) : props(std::move(p)) {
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
  if (auto on_change = std::exchange(props.on_change, nullptr)) {
    on_change(props.checked);
    if (!props.on_change) props.on_change = std::move(on_change);
  }
}

ThemeColor CheckboxRaw::fill() const {
  if (props.checked && !props.disabled) return ThemeColor::primary();
  return ThemeColor::last_bg_lerp_fg(props.disabled ? 0.2f : 0.08f);
}

void CheckboxRaw::prepare(UiContextData& ctx) { visit_child_prepare(button, ctx); }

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
  const State::OutlineKey key{st.box.right - st.box.left, st.box.bottom - st.box.top, kBoxRadius,
                              0.5f / ctx.meta.scale};
  if (st.key != key) {
    st.outline.clear();
    rounded_rect_outline(Rect{0, 0, key.width, key.height}, ctx.meta.scale, st.outline, kBoxRadius);
    st.key = key;
  }
  visit_child_place(button, place, ctx);
}

void CheckboxRaw::render(UiContextData& ctx) {
  if (!st.key || !meets_clip(st.box, ctx.current_clip())) return;
  BoxStyle style;
  style.radius = BorderRadius{kBoxRadius, kBoxRadius, kBoxRadius, kBoxRadius};
  style.bg = fill();
  ctx.render_box_style(style, st.box, st.outline, st.outline.size());
}

}  // namespace kgui
