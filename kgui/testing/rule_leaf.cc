/*
 * Implements a layout-test leaf that answers from preset fields and keeps what it was given, along
 * with printers for size rules. size_rules and measure serve the sizing side, layout and place
 * store their rectangles, and render paints from the stored placement, so nothing is painted
 * before place has run.
 */
#include "kgui/testing/rule_leaf.h"

#include <algorithm>

#include <fmt/format.h>

namespace kgui::testing {
namespace {

// The floor is applied last and wins: limit 30, natural 50 and floor 40 give 40, more than was
// offered.
float offered(float limit, float natural, float floor) { return std::max(std::min(limit, natural), floor); }

// Indexed by the tag's numeric value, so the order has to follow SizeRuleTag; a tag past the end
// prints as "?".
constexpr const char* kTagNames[] = {"Reserved",    "Flex",      "Shrink",    "WidthExact", "WidthMin",   "WidthMax",
                                     "HeightExact", "HeightMin", "HeightMax", "WidthInset", "HeightInset"};

}  // namespace

std::vector<SizeRule> RuleCalls::flat() const {
  std::vector<SizeRule> all;
  for (const auto& call : calls) all.insert(all.end(), call.begin(), call.end());
  return all;
}

std::string rule_text(const SizeRule& rule) {
  const auto tag = static_cast<uint32_t>(rule.tag);
  const char* name = tag < std::size(kTagNames) ? kTagNames[tag] : "?";
  if (rule.tag == SizeRuleTag::Shrink) return fmt::format("Shrink {:#x} {}", rule.axes, rule.value);
  return fmt::format("{} {}", name, rule.value);
}

std::string rules_text(const std::vector<SizeRule>& rules) {
  std::string out;
  for (const SizeRule& r : rules) out += (out.empty() ? "" : ", ") + rule_text(r);
  return "[" + out + "]";
}

RuleLeaf::RuleLeaf(std::vector<SizeRule> rules, Size natural) : rules(std::move(rules)), natural(natural) {}

void RuleLeaf::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  // An empty list makes no call at all, so a RuleCalls sink gets no empty entry from it.
  if (!rules.empty()) sink.rules(rules);
}

UiLayoutInfo RuleLeaf::measure(UiLayoutInfo limits, UiContextMeta&) {
  ++measures;
  last_limits = limits;
  return UiLayoutInfo{limits.pos, offered(limits.width, natural.width, floor.width),
                      offered(limits.height, natural.height, floor.height)};
}

RectPair RuleLeaf::layout(Rect rect, UiContextData&) {
  laid_at = rect;
  // With overflow 5, an edge pair of 10 and 20 becomes 5 and 25 in the second rectangle.
  return RectPair{rect, Rect{rect.left - overflow, rect.top - overflow, rect.right + overflow, rect.bottom + overflow}};
}

void RuleLeaf::place(const UiWidgetRect& place, UiContextData& ctx) {
  placed_at = place;
  place_self(place, ctx);
}

std::pair<UiWidgetBox, RuleLeaf*> boxed_leaf(std::vector<SizeRule> rules, Size natural) {
  auto leaf = std::make_unique<RuleLeaf>(std::move(rules), natural);
  // Taken before the move below leaves the unique_ptr empty.
  RuleLeaf* seen = leaf.get();
  return {UiWidgetBox(std::move(leaf)), seen};
}

void RuleLeaf::render(UiContextData& ctx) {
  if (color && placed_at) ctx.push_rect(placed_at->reactive, *color);
  if (on_render) on_render();
}

}  // namespace kgui::testing
