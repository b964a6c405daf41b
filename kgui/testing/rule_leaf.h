#pragma once

// RuleLeaf: a stand-in leaf for layout tests. It reports a fixed list of size rules and measures what it is
// offered, capped at its `natural` size and raised to its `floor`, per axis; it counts its measures and keeps
// the last limits and layout rectangle it saw. With a colour it paints its placed rectangle.
//
//   auto leaf = std::make_unique<RuleLeaf>(std::vector<SizeRule>{{SizeRuleTag::WidthExact, 50}});
//   leaf->natural = Size{kUnbounded, 20};   // takes any width offered, at most 20 high
//   RuleLeaf& seen = *leaf;                  // stays valid while the tree holding it lives
//   row_children.push_back(UiWidgetBox(std::move(leaf)));

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kgui/ui/theme/color.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui::testing {

// A sink that keeps every call's rules, one vector per call.
class RuleCalls final : public SizeRuleSink {
 public:
  void rules(std::span<const SizeRule> rules) override { calls.emplace_back(rules.begin(), rules.end()); }
  // All rules in order, whatever the calls.
  std::vector<SizeRule> flat() const;
  std::vector<std::vector<SizeRule>> calls;
};

// Prints a rule as "WidthExact 50" (Shrink with its axes), for test messages.
std::string rule_text(const SizeRule& rule);
std::string rules_text(const std::vector<SizeRule>& rules);

class RuleLeaf final : public UiWidget {
 public:
  explicit RuleLeaf(std::vector<SizeRule> rules = {}, Size natural = Size{kUnbounded, kUnbounded});

  UiNode node = UiNode::create();
  std::vector<SizeRule> rules;
  Size natural;
  Size floor;
  // Grows the painted rectangle beyond the laid-out one on every side (a shadow).
  float overflow = 0;
  std::optional<Color> color;
  // Runs at every render, after the paint.
  std::function<void()> on_render;

  int measures = 0;
  UiLayoutInfo last_limits;
  std::optional<Rect> laid_at;
  std::optional<UiWidgetRect> placed_at;

  std::string debug() const override { return "RuleLeaf"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
};

// A new boxed RuleLeaf, and the leaf inside (valid while the box or whoever takes it lives).
std::pair<UiWidgetBox, RuleLeaf*> boxed_leaf(std::vector<SizeRule> rules = {},
                                             Size natural = Size{kUnbounded, kUnbounded});

}  // namespace kgui::testing
