/*
 * Runs a widget's pass bodies inside a scope of context values and supplies the interface's
 * default behaviour. The pass wrappers share one helper that brackets the body with a mark and a
 * pop on the push log, and the container functions add a further bracket around the child's
 * wrapper. Scopes therefore nest, and the log is back at its starting length when a pass call
 * returns.
 */
#include "kgui/ui/ui_widget/ui_widget.h"

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// The wrapper discipline: apply the widget's own context with `phase`, run `body`, pop back.
template <class Body>
auto scoped(UiWidget& widget, UiContextMeta& meta, ContextPhase phase, Body&& body) {
  size_t mark = meta.push_log_len();
  widget.apply_context(meta, phase);
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    meta.truncate_provided(mark);
  } else {
    // The result is held in a local so that the pop comes after the body and before the return; a
    // void result cannot be stored, hence the other branch.
    auto result = body();
    meta.truncate_provided(mark);
    return result;
  }
}

[[noreturn]] void unreachable(const UiWidget& widget) {
  klib::fatal(std::string("internal error: entered unreachable code: Widget: ") + std::string(widget.widget_name()));
}

}  // namespace

void UiWidget::prepare_wrapper(UiContextData& ctx) {
  scoped(*this, ctx.meta, ContextPhase::Prepare, [&] { prepare(ctx); });
}

UiLayoutInfo UiWidget::measure_wrapper(UiLayoutInfo limits, UiContextMeta& meta) {
  return scoped(*this, meta, ContextPhase::Measure, [&] { return measure(limits, meta); });
}

// Size rules are gathered before measure_wrapper applies the widget's own context, so they do not
// see values the widget itself provides. The caller's `limits` stay narrowed: width 100 with an
// inset of 10 is measured, and handed back, as 90.
UiLayoutInfo UiWidget::measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) {
  size_t mark = meta.push_log_len();
  LimitsSink sink(limits);
  size_rules(meta, sink);
  UiLayoutInfo result = measure_wrapper(limits, meta);
  meta.truncate_provided(mark);
  return result;
}

RectPair UiWidget::layout_wrapper(Rect rect, UiContextData& ctx) {
  return scoped(*this, ctx.meta, ContextPhase::Layout, [&] { return layout(rect, ctx); });
}

void UiWidget::place_wrapper(const UiWidgetRect& place, UiContextData& ctx) {
  scoped(*this, ctx.meta, ContextPhase::Measure, [&] { this->place(place, ctx); });
}

void register_placement(const UiNode& node, const UiWidgetRect& place, UiContextData& ctx) {
  UiNodeCell& cell = node.cell();
  // Held to the end of the function, so threads that take the lock see layer, row, stamp and
  // rectangle change together.
  CellLock lock(cell);
  cell.layer = static_cast<int32_t>(ctx.current_layer());
  cell.row = ctx.current_row();
  cell.placed_stamp = ctx.meta.place_counter;
  cell.rect = place;
  if (UiNodeCell::load(cell.interest) & UiNodeInterest::HIT) {
    ctx.register_hit_rect(node, ctx.current_layer(), ctx.current_row(), place.reactive);
  }
}

void UiWidget::place_self(const UiWidgetRect& place, UiContextData& ctx) { register_placement(ui_node(), place, ctx); }

void UiWidget::render_wrapper(UiContextData& ctx) {
  scoped(*this, ctx.meta, ContextPhase::Render, [&] { render(ctx); });
}

// The event moves into an inner block so that it is destroyed before the fatal call, which does
// not return.
WidgetEventControl UiWidget::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  { BoxedWidgetEvent dropped = std::move(event); }
  unreachable(*this);
}

void UiWidget::on_animation_frame(uint64_t, UiWidgetAncestors&, UiContext&) { unreachable(*this); }

// The child's context is applied here and again by its default prepare_wrapper, so apply_context
// must tolerate being repeated within a pass. The inner pop removes only the second set of values.
void visit_child_prepare(UiWidget& child, UiContextData& ctx) {
  scoped(child, ctx.meta, ContextPhase::Prepare, [&] { child.prepare_wrapper(ctx); });
}

UiLayoutInfo visit_child_measure(UiWidget& child, UiLayoutInfo limits, UiContextMeta& meta) {
  return scoped(child, meta, ContextPhase::Measure, [&] { return child.measure_wrapper(limits, meta); });
}

UiLayoutInfo visit_child_measure_limited(UiWidget& child, UiLayoutInfo& limits, UiContextMeta& meta) {
  size_t mark = meta.push_log_len();
  UiLayoutInfo result = child.measure_limited(limits, meta);
  meta.truncate_provided(mark);
  return result;
}

RectPair visit_child_layout(UiWidget& child, Rect rect, UiContextData& ctx) {
  return scoped(child, ctx.meta, ContextPhase::Layout, [&] { return child.layout_wrapper(rect, ctx); });
}

void visit_child_place(UiWidget& child, const UiWidgetRect& place, UiContextData& ctx) {
  scoped(child, ctx.meta, ContextPhase::Measure, [&] { child.place_wrapper(place, ctx); });
}

void visit_child_render(UiWidget& child, UiContextData& ctx) {
  scoped(child, ctx.meta, ContextPhase::Render, [&] { child.render_wrapper(ctx); });
}

}  // namespace kgui
