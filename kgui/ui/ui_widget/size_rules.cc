/*
 * Turns size rules into ranges and ranges back into rules. FlexLays::apply_rules and
 * UiBoxLimits::narrow both decode a tag with dim_rule, but the first lets an exact rule replace a
 * range while the second clamps it into the range. emit_dim_rules goes the other way through
 * dim_tag, and the offset sink adjusts rules on their way to another sink.
 */
#include "kgui/ui/ui_widget/size_rules.h"

#include <algorithm>
#include <cmath>

namespace kgui {
namespace {

using T = SizeRuleTag;

// A minimum never exceeds the maximum; ignored once the range is exact.
void set_min(LayoutDimLimit& r, float v) {
  if (r.is_single()) return;
  r.min = v;
  // Closing the range here also makes it single, so later minimums and maximums are ignored: max
  // 100 then min 150 gives {100, 100}.
  if (r.max <= v) r.min = r.max;
}

// A maximum never falls below the minimum; ignored once the range is exact.
void set_max(LayoutDimLimit& r, float v) {
  if (r.is_single()) return;
  r.max = v;
  if (r.min >= v) r.max = r.min;
}

bool differ(float a, float b) { return !(a == b); }
bool differ(const LayoutDimLimit& a, const LayoutDimLimit& b) { return differ(a.min, b.min) || differ(a.max, b.max); }

}  // namespace

void FlexLays::apply_rules(std::span<const SizeRule> rules, bool horizontal) {
  const uint32_t main_bit = horizontal ? Axes::HORIZONTAL : Axes::VERTICAL;
  const uint32_t cross_bit = horizontal ? Axes::VERTICAL : Axes::HORIZONTAL;
  for (const SizeRule& rule : rules) {
    if (const std::optional<DimRule> dim = dim_rule(rule.tag)) {
      LayoutDimLimit& range = rule_range(dim->axis);
      switch (dim->kind) {
        // Overwrites whatever is there, so a second exact rule replaces the first.
        case DimKind::Exact: range.min = range.max = rule.value; break;
        case DimKind::Min: set_min(range, rule.value); break;
        case DimKind::Max: set_max(range, rule.value); break;
      }
    } else if (rule.tag == T::FlexWeight) {
      flex = rule.value;
    } else if (rule.tag == T::Shrink) {
      // One rule can set both factors, as axes is a bit set. HORIZONTAL alone sets shrink in a row
      // but cross_shrink in a column.
      if (rule.axes & main_bit) shrink = rule.value;
      if (rule.axes & cross_bit) cross_shrink = rule.value;
    }
  }
  // Each call ends by resetting the working ranges, which discards any narrowing done to them
  // since the last one.
  finish();
}

bool FlexLays::rules_differ(const FlexLays& other) const {
  return differ(rule_width, other.rule_width) || differ(rule_height, other.rule_height) || differ(width, other.width) ||
         differ(height, other.height) || differ(flex, other.flex) || differ(shrink, other.shrink) ||
         differ(cross_shrink, other.cross_shrink);
}

void emit_dim_rules(SizeRuleSink& sink, int axis, LayoutDimLimit range) {
  // Tested first so that {inf, inf} is reported as exact instead of being dropped by the next
  // branch.
  if (range.min == range.max) {
    const SizeRule exact{dim_tag(axis, DimKind::Exact), range.min};
    sink.rules({&exact, 1});
  } else if (std::isinf(range.min) || std::isnan(range.min)) {
    return;
  } else if (range.max == kUnbounded) {
    const SizeRule min{dim_tag(axis, DimKind::Min), range.min};
    sink.rules({&min, 1});
  } else {
    const SizeRule both[] = {{dim_tag(axis, DimKind::Min), range.min}, {dim_tag(axis, DimKind::Max), range.max}};
    sink.rules(both);
  }
}

void SizeRuleOffsetSink::rules(std::span<const SizeRule> rules) {
  for (SizeRule rule : rules) {
    if (const std::optional<DimRule> dim = dim_rule(rule.tag)) rule.value += dim->axis == kAxisX ? dw_ : dh_;
    inner_.rules({&rule, 1});
  }
}

bool UiBoxLimits::narrow(const SizeRule& rule) {
  const std::optional<DimRule> dim = dim_rule(rule.tag);
  if (!dim) return false;
  LayoutDimLimit& range = axis(dim->axis);
  switch (dim->kind) {
    // With a range of {20, 40}, an exact 50 becomes 40 and an exact 5 becomes 20.
    case DimKind::Exact: range.min = range.max = std::min(std::max(rule.value, range.min), range.max); break;
    case DimKind::Min: range.min = std::max(range.min, rule.value); break;
    case DimKind::Max: range.max = std::min(range.max, rule.value); break;
  }
  return true;
}

}  // namespace kgui
