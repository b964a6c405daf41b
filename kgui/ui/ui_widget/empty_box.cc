/*
 * Answers every sizing question with zero: the rules are exact zeros, and measuring and layout
 * return an empty rectangle at the origin they were offered.
 */
#include "kgui/ui/ui_widget/empty_box.h"

#include <fmt/format.h>

namespace kgui {

EmptyBox::EmptyBox() : node(UiNode::create()) {
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

UiWidgetBox EmptyBox::new_widget_ref() { return UiWidgetBox::make<EmptyBox>(); }

std::pair<UiWidgetBox, EmptyHandler> EmptyBox::new_boxed() { return {new_widget_ref(), EmptyHandler{}}; }

std::string EmptyBox::debug() const {
  return fmt::format("EmptyBox {{ ui_node: UiNode({:#x}), props: EmptyBoxProps }}", node.id());
}

void EmptyBox::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  const SizeRule rules[] = {{SizeRuleTag::WidthExact, 0, 0}, {SizeRuleTag::HeightExact, 0, 0}};
  sink.rules(rules);
}

UiLayoutInfo EmptyBox::measure(UiLayoutInfo limits, UiContextMeta&) { return UiLayoutInfo{limits.pos, 0, 0}; }

RectPair EmptyBox::layout(Rect rect, UiContextData&) {
  // Left and top serve as right and bottom too: a slot of {7, 8, 40, 50} yields {7, 8, 7, 8}.
  const Rect at{rect.left, rect.top, rect.left, rect.top};
  return RectPair{at, at};
}

}  // namespace kgui
