/*
 * Narrows what a box offers its child to the part of the window inside the safe-area insets.
 * Measure and layout each derive the safe rectangle afresh from the context and clamp the two axes
 * separately, so a changed viewport, inset or view offset counts from the next pass with nothing
 * to invalidate. The dialog region changes no sizes and only records its placement.
 */
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_widgets/ui_texts/select_region.h"

namespace kgui {
namespace {

// x bounded by hi above and lo below, the lower bound winning when lo > hi (an interval given backwards).
float bound(float x, float lo, float hi) { return std::max(lo, std::min(x, hi)); }

Interval sorted(float a, float b) { return a <= b ? Interval{a, b} : Interval{b, a}; }

}  // namespace

// Each bound is clamped into v, not v into the bounds, so 0..30 against 44..766 gives 30..30.
Interval clamp_interval(Interval v, Interval bounds) {
  return Interval{bound(bounds.lo, v.lo, v.hi), bound(bounds.hi, v.lo, v.hi)};
}

Rect safe_rect(const UiContextMeta& meta) {
  const float w = meta.viewport_width;
  const float h = meta.viewport_height;
  const float off = meta.view_offset_y;
  const SafeAreaInsets& in = meta.safe_area;
  // The insets are applied before the ends are sorted, so insets that cross each other still give
  // an ordered interval.
  const Interval x = sorted(std::min(w, 0.0f) + in.left, std::max(w, 0.0f) - in.right);
  const Interval y = sorted(std::min(h, 0.0f) + off + in.top, std::max(h, 0.0f) + off - in.bottom);
  return Rect{x.lo, y.lo, x.hi, y.hi};
}

UiWidgetBox SafeAreaRaw::new_boxed(UiWidgetBox child, bool keep) {
  return UiWidgetBox::make<SafeAreaRaw>(SafeAreaRawProps{keep ? std::move(child) : in_select_region(std::move(child))});
}

std::string SafeAreaRaw::debug() const {
  return fmt::format("SafeAreaRaw {{ ui_node: UiNode({:#x}), props: SafeAreaRawProps {{ child: {} }} }}", node.id(),
                     child_debug());
}

UiLayoutInfo SafeAreaRaw::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const Rect safe = safe_rect(meta);
  const Offset& p = limits.pos;
  // A negative size runs back from the position; the sort puts its ends in order before clamping.
  const Interval x = clamp_interval(sorted(p.x, p.x + limits.width), {safe.left, safe.right});
  const Interval y = clamp_interval(sorted(p.y, p.y + limits.height), {safe.top, safe.bottom});
  return SingleChildBox::measure(UiLayoutInfo{{x.lo, y.lo}, x.hi - x.lo, y.hi - y.lo}, meta);
}

RectPair SafeAreaRaw::layout(Rect rect, UiContextData& ctx) {
  const Rect safe = safe_rect(ctx.meta);
  // The ends are used as given, without measure's sort: a rectangle given backwards collapses to
  // its left or top end.
  const Interval x = clamp_interval({rect.left, rect.right}, {safe.left, safe.right});
  const Interval y = clamp_interval({rect.top, rect.bottom}, {safe.top, safe.bottom});
  return SingleChildBox::layout(Rect{x.lo, y.lo, x.hi, y.hi}, ctx);
}

std::string DialogScaleRegion::debug() const {
  return fmt::format("DialogScaleRegion {{ ui_node: UiNode({:#x}), wg: {} }}", node.id(), child_debug());
}

void DialogScaleRegion::place(const UiWidgetRect& place, UiContextData& ctx) {
  rects = place;
  SingleChildBox::place(place, ctx);
}

}  // namespace kgui
