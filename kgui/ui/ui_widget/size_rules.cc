#include "kgui/ui/ui_widget/size_rules.h"

#include <cmath>

namespace kgui {
namespace {

using T = SizeRuleTag;

void set_exact(LayoutDimLimit& r, float v) { r.min = r.max = v; }

// A minimum never exceeds the maximum; ignored once the range is exact.
void set_min(LayoutDimLimit& r, float v) {
  if (r.is_single()) return;
  r.min = v;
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
    switch (rule.tag) {
      case T::FlexWeight:
        flex = rule.value;
        break;
      case T::Shrink:
        if (rule.axes & main_bit) shrink = rule.value;
        if (rule.axes & cross_bit) cross_shrink = rule.value;
        break;
      case T::WidthExact:
        set_exact(rule_width, rule.value);
        break;
      case T::WidthMin:
        set_min(rule_width, rule.value);
        break;
      case T::WidthMax:
        set_max(rule_width, rule.value);
        break;
      case T::HeightExact:
        set_exact(rule_height, rule.value);
        break;
      case T::HeightMin:
        set_min(rule_height, rule.value);
        break;
      case T::HeightMax:
        set_max(rule_height, rule.value);
        break;
      default:
        break;
    }
  }
  finish();
}

bool FlexLays::rules_differ(const FlexLays& other) const {
  return differ(rule_width, other.rule_width) || differ(rule_height, other.rule_height) ||
         differ(width, other.width) || differ(height, other.height) || differ(flex, other.flex) ||
         differ(shrink, other.shrink) || differ(cross_shrink, other.cross_shrink);
}

void emit_dim_rules(SizeRuleSink& sink, int axis, LayoutDimLimit range) {
  const bool x = axis == kAxisX;
  if (range.min == range.max) {
    const SizeRule exact{x ? T::WidthExact : T::HeightExact, range.min};
    sink.rules({&exact, 1});
  } else if (std::isinf(range.min) || std::isnan(range.min)) {
    return;
  } else if (range.max == kUnbounded) {
    const SizeRule min{x ? T::WidthMin : T::HeightMin, range.min};
    sink.rules({&min, 1});
  } else {
    const SizeRule both[] = {{x ? T::WidthMin : T::HeightMin, range.min}, {x ? T::WidthMax : T::HeightMax, range.max}};
    sink.rules(both);
  }
}

void SizeRuleOffsetSink::rules(std::span<const SizeRule> rules) {
  for (SizeRule rule : rules) {
    switch (rule.tag) {
      case T::WidthExact:
      case T::WidthMin:
      case T::WidthMax:
        rule.value += dw_;
        break;
      case T::HeightExact:
      case T::HeightMin:
      case T::HeightMax:
        rule.value += dh_;
        break;
      default:
        break;
    }
    inner_.rules({&rule, 1});
  }
}

}  // namespace kgui
