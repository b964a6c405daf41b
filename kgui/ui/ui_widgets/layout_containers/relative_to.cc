#include "kgui/ui/ui_widgets/layout_containers/relative_to.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "klib/macros/fatal.h"

namespace kgui {

std::string RelativeToOfFn::debug() const { return fmt::format("RelativeToOfFn {{ widget: {} }}", widget_.debug()); }

void RelativeToOfFn::place(Rect rect, UiContextData& ctx) { lay_widget_into(widget_, rect, ctx); }

RelativeTo::RelativeTo(RelativeToProps p) : props(std::move(p)) { node.mark_dirty(true); }

std::string RelativeTo::debug() const {
  return fmt::format("RelativeTo {{ ui_node: UiNode({:#x}), props: RelativeToProps {{ {} }} }}", node.id(),
                     list_.debug());
}

std::string RelativeTo::AsWidgetList::debug() const {
  std::string out = "content: " + props_.content.debug() + ", children: [";
  for (size_t i = 0; i < props_.children.size(); ++i) out += (i ? ", " : "") + props_.children[i]->debug();
  return out + "]";
}

UiWidget& RelativeTo::AsWidgetList::get_mut(size_t i) {
  if (i >= len()) out_of_range(i, len());
  return i == 0 ? static_cast<UiWidget&>(props_.content) : props_.children[i - 1]->widget();
}

void RelativeTo::prepare(UiContextData& ctx) {
  visit_child_prepare(props.content, ctx);
  for (auto& c : props.children) visit_child_prepare(c->widget(), ctx);
}

UiLayoutInfo RelativeTo::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  return visit_child_measure(props.content, limits, meta);
}

UiLayoutInfo RelativeTo::measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) {
  return visit_child_measure_limited(props.content, limits, meta);
}

RectPair RelativeTo::layout(Rect rect, UiContextData& ctx) { return visit_child_layout(props.content, rect, ctx); }

void RelativeTo::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  visit_child_place(props.content, place, ctx);
  for (auto& c : props.children) c->place(c->rect(place, ctx.meta), ctx);
}

void RelativeTo::render(UiContextData& ctx) {
  visit_child_render(props.content, ctx);
  for (auto& c : props.children) visit_child_render(c->widget(), ctx);
}

void RelativeTo::broadcast_message(AnyRef message) {
  props.content.broadcast_message(message);
  for (auto& c : props.children) c->widget().broadcast_message(message);
}

std::string RelativeBox::debug() const {
  return fmt::format("RelativeBox {{ ui_node: UiNode({:#x}), props: RelativeBoxProps {{ child: {}, on_layouted: {} }} }}",
                     node.id(), child_debug(), props.on_layouted ? "Some" : "None");
}

UiLayoutInfo RelativeBox::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  UiWidget* c = child();
  if (c == nullptr) return UiLayoutInfo{{0, 0}, 0, 0};
  return visit_child_measure(*c, props.size ? props.size(*c, limits, meta) : limits, meta);
}

void RelativeBox::place(const UiWidgetRect& place, UiContextData& ctx) {
  SingleChildBox::place(place, ctx);
  if (UiWidget* c = child(); c && props.on_layouted) props.on_layouted(*c, place, ctx);
}

Rect close_button_rect(const UiWidgetRect& placed, const UiContextMeta& meta) {
  constexpr float kSide = 24;
  constexpr float kGap = 12;
  const Rect safe = safe_rect(meta);
  const Rect& c = placed.reactive;
  // At least `lo`, then at most `hi`; a NaN candidate takes the bound.
  auto bounded = [](float v, float lo, float hi) {
    v = std::isnan(v) ? lo : std::max(v, lo);
    return std::isnan(v) ? hi : std::min(v, hi);
  };
  const float x = bounded(c.right + kGap, safe.left + kGap, safe.right - kGap - kSide);
  const float y = bounded(c.top - kGap - kSide, safe.top + kGap, safe.bottom - kGap - kSide);
  return Rect{std::min(x, x + kSide), std::min(y, y + kSide), std::max(x, x + kSide), std::max(y, y + kSide)};
}

}  // namespace kgui
