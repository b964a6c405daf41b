/*
 * Turns a caret rectangle (`st.hited`) into one draggable end of a selection. `knob_center`
 * decides on which side of the line the knob sits; `place` registers the hit area and caches the
 * outline, which `render` then draws with the stem, so placing comes first. `on_event` stores
 * where a drag began and passes later steps to the parent selector's `drag_handle`, which reports
 * to the owner. The owner's rewritten `hited` then moves the knob at the next place.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_handle.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

constexpr float kKnobRadius = 3.0f;
constexpr float kKnobDistance = 24.0f;  // from the caret line's edge to the knob's centre
// `kKnobDistance` + `kKnobHalf`: the room the whole knob needs below the line.
constexpr float kRoomBelow = 36.0f;
constexpr float kSafeMargin = 6.0f;

Rect ordered_rect(float l, float t, float r, float b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

Offset point_of(const PointF& p) { return {p.x, p.y}; }

}  // namespace

Offset knob_center(Rect hited, const UiContextMeta& meta) {
  const float h = meta.viewport_height, y = meta.view_offset_y;
  const float top = std::min(h, 0.0f) + y + meta.safe_area.top;
  const float bottom = std::max(h, 0.0f) + y - meta.safe_area.bottom;
  const float hi = std::max(top, bottom) - kSafeMargin, lo = std::min(top, bottom) + kSafeMargin;
  // In a window lower than the two margins the limits cross and their midpoint serves: height 8
  // gives hi 2, lo 6, limit 4. Height 600 without insets gives 594, so a line ending at 558 still
  // has its knob below, centred at 582.
  const float limit = hi < lo ? (hi + lo) / 2 : hi;
  const float cy = hited.bottom + kRoomBelow <= limit ? hited.bottom + kKnobDistance : hited.top - kKnobDistance;
  return {(hited.left + hited.right) / 2, cy};
}

SelectorHandle::SelectorHandle() {
  node.set_touch_flags(16);  // drags in any direction
  node.add_interest(UiNodeInterest::GESTURES);
}

std::string SelectorHandle::debug() const {
  return fmt::format("SelectorHandle {{ ui_node: UiNode({:#x}), hited: ({}, {}, {}, {}), dragging: {} }}", node.id(),
                     st.hited.left, st.hited.top, st.hited.right, st.hited.bottom, st.drag_start.has_value());
}

UiLayoutInfo SelectorHandle::measure(UiLayoutInfo, UiContextMeta&) {
  klib::fatal("internal error: entered unreachable code: a selector handle is placed by its selector, never measured");
}

RectPair SelectorHandle::layout(Rect, UiContextData&) {
  klib::fatal("internal error: entered unreachable code: a selector handle is placed by its selector, never laid out");
}

void SelectorHandle::place(const UiWidgetRect&, UiContextData& ctx) {
  const Offset c = knob_center(st.hited, ctx.meta);
  const Rect knob = ordered_rect(c.x - kKnobHalf, c.y - kKnobHalf, c.x + kKnobHalf, c.y + kKnobHalf);
  // Read before `register_placement` below replaces it.
  Rect placed_before;
  {
    CellLock lock(node.cell());
    placed_before = node.cell().rect.reactive;
  }
  // The outline is built at the knob's own position and drawn with a zero offset, so it is stale
  // as soon as the knob moves or the geometry changes.
  if (st.vertexs.empty() || (ctx.meta.changes & kGeometryChanges) != 0 || !(placed_before == knob)) {
    st.vertexs.clear();
    rounded_rect_outline(knob, ctx.meta, st.vertexs, kKnobRadius);
  }
  const Rect& h = st.hited;
  const Rect both{std::min(knob.left, h.left), std::min(knob.top, h.top), std::max(knob.right, h.right),
                  std::max(knob.bottom, h.bottom)};
  // The knob alone is reactive, while the visible rectangle also covers the caret line the stem is
  // drawn along.
  register_placement(node, UiWidgetRect{.visible = both, .reactive = knob}, ctx);
}

void SelectorHandle::render(UiContextData& ctx) {
  const Color color = ctx.meta.get<UiTheme>().pri_color;
  const float knob_top = knob_center(st.hited, ctx.meta).y - kKnobHalf;
  const Rect& h = st.hited;
  // With a line at 50..70 the knob is centred at 94 and its top is 82, so the stem covers 50..82.
  // A caret of zero width yields no stem.
  const Rect stem = ordered_rect(h.left, std::min(h.top, knob_top), h.right, std::max(h.top, knob_top));
  if (stem.right > stem.left && stem.bottom > stem.top) ctx.push_rect(stem, color);
  if (!st.vertexs.empty()) ctx.push_strip_points(st.vertexs, Vec2{0, 0}, color);
}

WidgetEventControl SelectorHandle::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  if (g == nullptr || !g->gesture) return WidgetEventControl::stop();
  const GestureKind& kind = g->gesture->ty;
  if (const auto* start = std::get_if<gesture::RawDragStart>(&kind)) {
    st.drag_start = {point_of(drag_first_point(*start, *g->gesture)),
                     Offset{(st.hited.left + st.hited.right) / 2, st.hited.bottom}};
    // `dragging()` has just become true, so the selector must be placed and drawn again without
    // its bar.
    selector_of(ancestors).node.mark_dirty(true);
    return WidgetEventControl::capture(node);
  }
  if (const auto* drag = std::get_if<gesture::RawDrag>(&kind)) {
    if (drag->samples.empty()) klib::fatal("internal error: a drag move without a point");
    // The last sample is enough: `drag_handle` works from the drag's start, not from the previous
    // step. Without a recorded start the move is ignored.
    if (st.drag_start)
      selector_of(ancestors).drag_handle(*this, false, ancestors, ctx, point_of(drag->samples.back().position));
  } else if (const auto* end = std::get_if<gesture::RawDragEnd>(&kind)) {
    if (st.drag_start) selector_of(ancestors).drag_handle(*this, true, ancestors, ctx, point_of(end->pos));
  }
  return WidgetEventControl::stop();
}

}  // namespace kgui
