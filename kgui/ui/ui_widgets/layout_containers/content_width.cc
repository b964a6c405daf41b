/*
 * Works out where a card sits, and how wide it is, inside the safe part of the window.
 * ContentWidth and WidthRule both start from safe_span; the first then measures its child twice,
 * while the second works from the numbers alone. Centring happens while measuring, and layout
 * passes its rectangle to the child unshifted.
 */
#include "kgui/ui/ui_widgets/layout_containers/content_width.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"

namespace kgui {
namespace {

// The offered rectangle turned around where negative and clamped into the safe rectangle, with the margin and
// the height a card gets in it.
struct SafeSpan {
  float x0, x1, y0;
  float height;
  float margin;
  float width() const { return x1 - x0; }
};

// If b is NaN, both comparisons are false and yield a, so a NaN extent gives an empty interval at
// the start.
Interval ascending(float a, float b) { return Interval{std::min(a, b), std::max(a, b)}; }

SafeSpan safe_span(const UiLayoutInfo& l, const UiContextMeta& meta) {
  const Rect safe = safe_rect(meta);
  const Interval x = clamp_interval(ascending(l.pos.x, l.pos.x + l.width), {safe.left, safe.right});
  const Interval y = clamp_interval(ascending(l.pos.y, l.pos.y + l.height), {safe.top, safe.bottom});
  const float margin = meta.viewport_width >= 480 ? 16.0f : 6.0f;
  // The 16 comes off the extent alone and y0 stays put. With 0.0f as the first argument, a NaN
  // height also becomes 0.
  return SafeSpan{x.lo, x.hi, y.lo, std::max(0.0f, y.hi - y.lo - 16), margin};
}

// a when b is NaN, else min(a, b).
float min_or(float a, float b) { return std::isnan(b) ? a : std::min(a, b); }

}  // namespace

ContentWidth::ContentWidth(UiWidgetBox child) : st{std::move(child)} { node.mark_dirty(true); }

std::string ContentWidth::debug() const {
  return fmt::format("ContentWidth {{ ui_node: UiNode({:#x}), st: State {{ child: {} }} }}", node.id(), slot_.debug());
}

void ContentWidth::prepare(UiContextData& ctx) {
  if (st.child) visit_child_prepare(st.child, ctx);
}

UiLayoutInfo ContentWidth::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const SafeSpan s = safe_span(limits, meta);
  if (!st.child) return UiLayoutInfo{{s.x0, s.y0}, 0, 0};
  // This must come before the final measure: a child that keeps records of its latest measure, as
  // the flex container does, then enters layout with those of the chosen width.
  const float natural = visit_child_measure(st.child, UiLayoutInfo{{s.x0, s.y0}, kUnbounded, s.height}, meta).width;
  const float a = s.width();
  const float c = min_or(a - s.margin, natural);
  return visit_child_measure(st.child, UiLayoutInfo{{s.x0 + (a - c) / 2, s.y0}, c, s.height}, meta);
}

RectPair ContentWidth::layout(Rect rect, UiContextData& ctx) {
  if (!st.child) return RectPair{rect, rect};
  return visit_child_layout(st.child, rect, ctx);
}

void ContentWidth::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  if (st.child) visit_child_place(st.child, place, ctx);
}

void ContentWidth::render(UiContextData& ctx) {
  if (st.child) visit_child_render(st.child, ctx);
}

void ContentWidth::broadcast_message(AnyRef message) {
  if (st.child) st.child.broadcast_message(message);
}

UiLayoutInfo WidthRule::operator()(UiWidget&, UiLayoutInfo offered, const UiContextMeta& meta) const {
  const SafeSpan s = safe_span(offered, meta);
  const float a = s.width();
  const float per = a / divisor;
  // The minimum can win in a roomy window too: wide() at 600 gives 461.5, so 480 is used and x is
  // 60.
  const float target = std::isnan(per) ? min_width : std::max(min_width, per);
  const float c = min_or(a, min_or(a - s.margin, target));
  return UiLayoutInfo{{std::round(s.x0 + (a - c) * 0.5f), std::round(s.y0)}, std::round(c), std::round(s.height)};
}

// Reads the full window width, so safe insets do not count; a NaN width fails the comparison and
// gets 300.
UiBoxLimits dialog_min_width_limits(const UiContextMeta& meta) {
  const float w = meta.viewport_width;
  return UiBoxLimits{{w <= 400 ? 0.7f * w : 300.0f, kUnbounded}, {0, kUnbounded}};
}

}  // namespace kgui
