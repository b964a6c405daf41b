/*
 * Size constraints travel two ways here: size_rules tells the parent what a box requires, and
 * measure_limited cuts the limits that came down before a size goes back up. The fixed box answers
 * both from its own size without asking its child. The limited box folds its child's rules into
 * its range, measures the child under the narrowed limits and then raises the result to its own
 * minimum.
 */
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"

#include <algorithm>
#include <cmath>

namespace kgui {
namespace {

using T = SizeRuleTag;

// min(extent, v); a NaN extent takes v.
float capped(float extent, float v) { return std::isnan(extent) ? v : std::min(extent, v); }

// Narrows one extent of the offered limits by a range: to a single value, or to a finite maximum.
float narrowed_extent(float extent, const LayoutDimLimit& range) {
  // A single value caps the offer: at 120, an offer of 300 becomes 120 while 90 stays 90. A range
  // open at the top, such as 10 to unbounded, leaves the offer alone, NaN included.
  if (range.is_single()) return capped(extent, range.min);
  if (std::isfinite(range.min) && std::isfinite(range.max)) return capped(extent, range.max);
  return extent;
}

void narrow_limits(UiLayoutInfo& limits, const UiBoxLimits& b) {
  limits.width = narrowed_extent(limits.width, b.width);
  limits.height = narrowed_extent(limits.height, b.height);
}

// A NaN measured extent takes the minimum.
float at_least(float measured, float min) { return std::isnan(measured) ? min : std::max(measured, min); }

}  // namespace

std::string SizedBoxRaw::debug() const {
  return fmt::format("SizedBoxRaw {{ size: ({}, {}), child: {} }}", props.size.width, props.size.height, child_debug());
}

void SizedBoxRaw::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  const SizeRule rules[] = {{T::WidthExact, props.size.width}, {T::HeightExact, props.size.height}};
  sink.rules(rules);
}

UiLayoutInfo SizedBoxRaw::measure(UiLayoutInfo limits, UiContextMeta&) {
  return UiLayoutInfo{limits.pos, props.size.width, props.size.height};
}

UiLayoutInfo SizedBoxRaw::measure_limited(UiLayoutInfo& limits, UiContextMeta&) {
  limits.width = capped(limits.width, props.size.width);
  limits.height = capped(limits.height, props.size.height);
  return UiLayoutInfo{limits.pos, props.size.width, props.size.height};
}

// The size the child measures is not used: it is laid out in the box's whole rectangle whatever it
// answered.
void SizedBoxRaw::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  UiWidget* c = child();
  if (c == nullptr) return;
  visit_child_measure(*c, limits_of(place.reactive), ctx.meta);
  const RectPair laid = visit_child_layout(*c, place.reactive, ctx);
  visit_child_place(*c, placement_of(laid), ctx);
}

std::string LimitedBoxRaw::debug() const {
  return fmt::format("LimitedBoxRaw {{ limits: {}, child: {} }}",
                     std::holds_alternative<UiBoxLimits>(props.limits) ? "Limits" : "Cb", child_debug());
}

UiBoxLimits LimitedBoxRaw::resolve(const UiContextMeta& meta) const {
  if (const UiBoxLimits* fixed = std::get_if<UiBoxLimits>(&props.limits)) return *fixed;
  return std::get<1>(props.limits)(meta);
}

UiBoxLimits LimitedBoxRaw::narrowed_by_child(UiContextMeta& meta, SizeRuleSink& passed) {
  UiBoxLimits b = resolve(meta);
  UiWidget* c = child();
  if (c == nullptr) return b;
  // A rule that narrow turns down goes to `passed` at once, so the child's other rules arrive
  // before the ones the box emits for itself.
  FnSink narrowing([&](std::span<const SizeRule> rules) {
    for (const SizeRule& rule : rules) {
      if (!b.narrow(rule)) passed.rules({&rule, 1});
    }
  });
  c->size_rules(meta, narrowing);
  return b;
}

void LimitedBoxRaw::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  const UiBoxLimits b = narrowed_by_child(meta, sink);
  emit_dim_rules(sink, kAxisX, b.width);
  emit_dim_rules(sink, kAxisY, b.height);
}

// The minimum is applied after the child is measured: with a range of 100 to 200 and an offer of
// 300, the child sees 200, answers 80, and the box reports 100. Without a child the zeros rise to
// the minimum.
UiLayoutInfo LimitedBoxRaw::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const UiBoxLimits b = resolve(meta);
  narrow_limits(limits, b);
  UiLayoutInfo got{limits.pos, 0, 0};
  if (UiWidget* c = child()) got = visit_child_measure_limited(*c, limits, meta);
  return UiLayoutInfo{got.pos, at_least(got.width, b.width.min), at_least(got.height, b.height.min)};
}

UiLayoutInfo LimitedBoxRaw::measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) {
  // The mark is taken before the child's rules run; truncating back to it at the end drops what
  // was provided in between, so it does not outlive this measurement.
  const size_t mark = meta.push_log_len();
  LimitsSink passed(limits);
  const UiBoxLimits b = narrowed_by_child(meta, passed);
  narrow_limits(limits, b);
  const UiLayoutInfo result = measure_wrapper(limits, meta);
  meta.truncate_provided(mark);
  return result;
}

}  // namespace kgui
