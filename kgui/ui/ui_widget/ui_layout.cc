/*
 * Edits a limits record in place, so each rule works on the extents left by the rules before it.
 */
#include "kgui/ui/ui_widget/ui_layout.h"

#include <algorithm>
#include <cmath>

namespace kgui {
namespace {

// NaN is handled first because std::min would return the NaN extent.
void cap(float& extent, float value) { extent = std::isnan(extent) ? value : std::min(extent, value); }

void inset(float& extent, float& origin, float value) {
  if (!std::isfinite(extent)) return;
  // Only the extent stops at 0: an inset of 8 on width 5 at x 10 gives width 0 at x 18.
  extent = std::max(extent - value, 0.0f);
  origin += value;
}

}  // namespace

void apply_rules_to_limits(UiLayoutInfo& limits, std::span<const SizeRule> rules) {
  for (const SizeRule& rule : rules) {
    switch (rule.tag) {
      case SizeRuleTag::WidthExact:
      case SizeRuleTag::WidthMax: cap(limits.width, rule.value); break;
      case SizeRuleTag::HeightExact:
      case SizeRuleTag::HeightMax: cap(limits.height, rule.value); break;
      case SizeRuleTag::WidthInset: inset(limits.width, limits.pos.x, rule.value); break;
      case SizeRuleTag::HeightInset: inset(limits.height, limits.pos.y, rule.value); break;
      default: break;
    }
  }
}

}  // namespace kgui
