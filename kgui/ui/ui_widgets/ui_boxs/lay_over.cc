/*
 * Stacks two children, one of which answers for the size. Rules, measuring and layout go to that
 * child alone, so with both present the over child gets its size when the base is placed: place
 * measures, lays out and places it in one go. Preparing, rendering and messages reach both, base
 * first.
 */
#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"

#include <fmt/format.h>

namespace kgui {

void lay_widget_into(UiWidget& widget, const Rect& rect, UiContextData& ctx) {
  const UiLayoutInfo measured = visit_child_measure(widget, limits_of(rect), ctx.meta);
  const RectPair laid = visit_child_layout(widget, rect_of(measured), ctx);
  visit_child_place(widget, placement_of(laid), ctx);
}

LayOver::LayOver(LayOverProps props) : props(std::move(props)) {
  // fetch_or adds the two flags and keeps the bits already set in the status.
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

std::string LayOver::debug() const {
  return fmt::format("LayOver {{ base: {}, over: {} }}", props.base ? props.base.debug() : "None",
                     props.over ? props.over.debug() : "None");
}

UiWidget* LayOver::sizing() { return base() ? base() : over(); }

void LayOver::prepare(UiContextData& ctx) {
  if (UiWidget* b = base()) visit_child_prepare(*b, ctx);
  if (UiWidget* o = over()) visit_child_prepare(*o, ctx);
}

void LayOver::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  if (UiWidget* s = sizing()) s->size_rules(meta, sink);
}

UiLayoutInfo LayOver::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  if (UiWidget* s = sizing()) return visit_child_measure(*s, limits, meta);
  return UiLayoutInfo{{0, 0}, 0, 0};
}

RectPair LayOver::layout(Rect rect, UiContextData& ctx) {
  if (UiWidget* s = sizing()) return visit_child_layout(*s, rect, ctx);
  return RectPair{rect, rect};
}

void LayOver::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  UiWidget* b = base();
  if (b == nullptr) {
    // Without a base, layout has already laid out the over child, so it takes the placement as it
    // stands.
    if (UiWidget* o = over()) visit_child_place(*o, place, ctx);
    return;
  }
  visit_child_place(*b, place, ctx);
  // For example, a base of 200 by 50 at 10,10 and an over child of 60 by 20 put that child at
  // 10,10 to 70,30.
  if (UiWidget* o = over()) lay_widget_into(*o, place.reactive, ctx);
}

void LayOver::render(UiContextData& ctx) {
  if (UiWidget* b = base()) visit_child_render(*b, ctx);
  if (UiWidget* o = over()) visit_child_render(*o, ctx);
}

void LayOver::broadcast_message(AnyRef message) {
  if (UiWidget* b = base()) b->broadcast_message(message);
  if (UiWidget* o = over()) o->broadcast_message(message);
}

}  // namespace kgui
