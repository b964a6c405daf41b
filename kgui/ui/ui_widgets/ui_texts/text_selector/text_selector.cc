/*
 * Runs the overlay that ties the bar and the two handles together. `place` and `render` work in a
 * separate row and skip the bar while either handle has a `drag_start`. A drag goes from the
 * handle's `on_event` through `drag_handle` to the owner's binding; the owner can answer with
 * `set_handle_boxes`, which updates the rectangles the next place reads. Taps that reach the
 * selector itself become `Dismiss`.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// An obstruction whose bottom lies closer than this to the window's bottom ends the selector at its top.
constexpr float kObstructionSlack = 5.0f;

}  // namespace

Rect selector_window_rect(const UiContextMeta& meta) {
  const float w = meta.viewport_width, h = meta.viewport_height;
  float left = std::min(w, 0.0f), right = std::max(w, 0.0f), top = std::min(h, 0.0f), bottom = std::max(h, 0.0f);
  const Rect& o = meta.bottom_overlay;
  // An empty overlay is ignored. In a window 600 high, one from 400 to 595.1 is 4.9 away and ends
  // the rectangle at 400; one ending at 595 is exactly 5 away and changes nothing.
  if (o.left < o.right && o.top < o.bottom && std::fabs(o.bottom - bottom) < kObstructionSlack) {
    // An overlay reaching above the window must not turn the rectangle upside down.
    bottom = std::max(o.top, top);
  }
  if (right < left) left = right;
  if (bottom < top) {
    top = bottom;
  } else {
    bottom = std::min(bottom, std::max(h, 0.0f));
  }
  return {left, top, right, bottom};
}

TextSelector& selector_of(UiWidgetAncestors& ancestors) {
  UiWidget* parent = ancestors.parent();
  // Just the direct parent is tried, so a part has to be dispatched with its selector as the last
  // ancestor.
  TextSelector* selector = parent ? parent->as_any().downcast<TextSelector>() : nullptr;
  if (selector == nullptr) klib::fatal("internal error: a selector part outside its TextSelector");
  return *selector;
}

std::string SelectorParts::debug() const {
  return fmt::format("({}, {}, {})", options.debug(), handles[0].debug(), handles[1].debug());
}

UiWidget& SelectorParts::get_mut(size_t i) {
  // The indices must agree with `len()`: 0 is the bar, 1 and 2 are the handles.
  if (i == 0) return options;
  if (i <= 2) return handles[i - 1];
  out_of_range(i, 3);
}

TextSelector::TextSelector(TextSelectorProps p, const TextSelectorTys& t) : props(p), tys(&t), parts(t) {
  node.set_touch_flags(33);
  node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::HOVER | UiNodeInterest::GESTURES | UiNodeInterest::KEYS);
}

void TextSelector::set_handle_boxes(Rect a, Rect b) {
  auto bottom_center = [](const Rect& r) { return Offset{(r.left + r.right) / 2, r.bottom}; };
  auto dist = [](Offset p, Offset q) { return std::hypot(p.x - q.x, p.y - q.y); };
  SelectorHandle* h = parts.handles;
  const Offset p0 = h[0].st.hited_bottom_center, p1 = h[1].st.hited_bottom_center;
  const Offset ca = bottom_center(a), cb = bottom_center(b);
  // Suppose the first handle was dragged to x 250 past the second at 200, and the owner passes the
  // boxes in text order, 200 then 250. Keeping them costs 50 + 50, swapping costs 0, so the
  // dragged handle gets 250. If both handles hold the same point the sums are equal and the order
  // given stands.
  if (dist(p0, cb) + dist(p1, ca) + 0.0001f < dist(p0, ca) + dist(p1, cb)) std::swap(a, b);
  const Rect boxes[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    h[i].st.hited = boxes[i];
    // This also overwrites the point of a handle being dragged, which does no harm to the drag:
    // `drag_handle` derives each step from `drag_start`.
    h[i].st.hited_bottom_center = bottom_center(boxes[i]);
    h[i].node.mark_dirty(false);
  }
}

std::string TextSelector::debug() const {
  return fmt::format("TextSelector {{ ui_node: UiNode({:#x}), children: {} }}", node.id(), parts.debug());
}

void TextSelector::drag_handle(SelectorHandle& handle, bool ended, UiWidgetAncestors& ancestors, UiContext& ctx,
                               Offset p) {
  if (!handle.st.drag_start) return;
  const auto [pointer_at_start, point_at_start] = *handle.st.drag_start;
  // The pair was copied above, so it may be cleared here. The owner's callback for the last step
  // therefore already sees this handle as no longer dragged.
  if (ended) handle.st.drag_start.reset();
  // A pointer that started at (105, 90) for a point at (100, 70) and is now at (115, 80) puts the
  // point at (110, 60).
  handle.st.hited_bottom_center = {p.x - pointer_at_start.x + point_at_start.x,
                                   p.y - pointer_at_start.y + point_at_start.y};
  const Offset a = parts.handles[0].st.hited_bottom_center, b = parts.handles[1].st.hited_bottom_center;
  tys->on_selector_event({.kind = SelectorEvent::Kind::HandlesMoved,
                          .start = {a.x, a.y + kHandleNudgeY},
                          .end = {b.x, b.y + kHandleNudgeY}},
                         ancestors, ctx);
  // The bar was left out during the drag and has to be placed and drawn again.
  if (ended) node.mark_dirty(true);
}

void TextSelector::prepare(UiContextData& ctx) {
  // The bar's `prepare` is called directly, so the minimum font its `apply_context` would push is
  // pushed here, then taken off the log again so it does not leak into what follows.
  const size_t mark = ctx.meta.push_log_len();
  ctx.meta.push_min_font_13();
  parts.options.prepare(ctx);
  ctx.meta.truncate_provided(mark);
}

// The overlay takes no room in the owner's layout.
UiLayoutInfo TextSelector::measure(UiLayoutInfo limits, UiContextMeta&) { return {limits.pos, 0, 0}; }

template <class F>
void TextSelector::in_overlay_row(UiContextData& ctx, F&& body) {
  // The caller's row is restored afterwards so that content the owner adds next does not land in
  // the overlay. Placing and rendering both come through here and ask for their row in the same
  // way.
  const uint32_t layer = ctx.current_layer(), row = ctx.current_row();
  ctx.select_row(layer, ctx.layer(layer).row_after(row, true, kOverlayOrder));
  body();
  ctx.select_row(layer, row);
}

void TextSelector::place(const UiWidgetRect&, UiContextData& ctx) {
  in_overlay_row(ctx, [&] {
    const Rect window = selector_window_rect(ctx.meta);
    register_placement(node, UiWidgetRect{window, window}, ctx);
    if (!dragging()) {
      SelectorOptions& bar = parts.options;
      const size_t mark = ctx.meta.push_log_len();
      ctx.meta.push_min_font_13();
      // Prepared and measured at this point because its position depends on the handles' current
      // rectangles and the window, which `measure` above does not look at.
      bar.prepare(ctx);
      const UiLayoutInfo size =
          bar.measure({{window.left, window.top}, window.right - window.left, window.bottom - window.top}, ctx.meta);
      const Rect hited[2] = {parts.handles[0].st.hited, parts.handles[1].st.hited};
      const Rect r = options_bar_rect(ctx.meta, hited, {size.width, size.height});
      bar.place(UiWidgetRect{r, r}, ctx);
      ctx.meta.truncate_provided(mark);
    }
    for (SelectorHandle& h : parts.handles) visit_child_place(h, {}, ctx);
  });
}

void TextSelector::render(UiContextData& ctx) {
  in_overlay_row(ctx, [&] {
    if (!dragging()) visit_child_render(parts.options, ctx);
    for (SelectorHandle& h : parts.handles) visit_child_render(h, ctx);
  });
}

WidgetEventControl TextSelector::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  // Other gestures, a double tap for instance, are consumed without dismissing.
  if (g != nullptr && g->gesture && std::holds_alternative<gesture::Tap>(g->gesture->ty)) {
    tys->on_selector_event({.kind = SelectorEvent::Kind::Dismiss}, ancestors, ctx);
  }
  return WidgetEventControl::stop();
}

}  // namespace kgui
