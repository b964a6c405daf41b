/*
 * Implements two layout containers and a helper that positions a close button. RelativeTo takes
 * its size from its content alone; its other children are given rectangles at place time, derived
 * from where the content was placed. RelativeBox holds one child and can let a size hook decide
 * where that child sits inside the box. It carries state between passes: measure stores the
 * child's height, layout reads it and stores the child's rectangles, and place reads those, so
 * with a hook the passes must run in that order.
 */
#include "kgui/ui/ui_widgets/layout_containers/relative_to.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "klib/macros/fatal.h"

namespace kgui {

std::string RelativeToOfFn::debug() const { return fmt::format("RelativeToOfFn {{ widget: {} }}", widget_.debug()); }

// RelativeTo gives its children no measure or layout pass of their own, so the rectangle picked at
// place time is turned into a laid-out widget here.
void RelativeToOfFn::place(Rect rect, UiContextData& ctx) { lay_widget_into(widget_, rect, ctx); }

RelativeTo::RelativeTo(RelativeToProps p) : props(std::move(p)) { node.mark_dirty(true); }

std::string RelativeTo::debug() const {
  return fmt::format("RelativeTo {{ ui_node: UiNode({:#x}), props: RelativeToProps {{ {} }} }}", node.id(),
                     list_.debug());
}

std::string RelativeTo::AsWidgetList::debug() const {
  std::string out = "content: " + props_.content.debug() + ", children: [";
  for (size_t i = 0; i < props_.children.size(); ++i) out += (i ? ", " : "") + props_.children[i]->debug();
  return out + "]";
}

UiWidget& RelativeTo::AsWidgetList::get_mut(size_t i) {
  if (i >= len()) out_of_range(i, len());
  // Index 0 is the content and index i is children[i - 1]; testing for 0 first keeps the unsigned
  // subtraction from wrapping.
  return i == 0 ? static_cast<UiWidget&>(props_.content) : props_.children[i - 1]->widget();
}

void RelativeTo::prepare(UiContextData& ctx) {
  visit_child_prepare(props.content, ctx);
  for (auto& c : props.children) visit_child_prepare(c->widget(), ctx);
}

UiLayoutInfo RelativeTo::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  return visit_child_measure(props.content, limits, meta);
}

UiLayoutInfo RelativeTo::measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) {
  return visit_child_measure_limited(props.content, limits, meta);
}

RectPair RelativeTo::layout(Rect rect, UiContextData& ctx) { return visit_child_layout(props.content, rect, ctx); }

void RelativeTo::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  visit_child_place(props.content, place, ctx);
  // Each rectangle is computed from the content's placement on every place, so children follow the
  // content when it moves.
  for (auto& c : props.children) c->place(c->rect(place, ctx.meta), ctx);
}

void RelativeTo::render(UiContextData& ctx) {
  // Content goes first and children follow in list order, so where they overlap the later ones are
  // drawn over the earlier.
  visit_child_render(props.content, ctx);
  for (auto& c : props.children) visit_child_render(c->widget(), ctx);
}

void RelativeTo::broadcast_message(AnyRef message) {
  props.content.broadcast_message(message);
  for (auto& c : props.children) c->widget().broadcast_message(message);
}

std::string RelativeBox::debug() const {
  return fmt::format(
      "RelativeBox {{ ui_node: UiNode({:#x}), props: RelativeBoxProps {{ child: {}, on_layouted: {} }} }}", node.id(),
      child_debug(), props.on_layouted ? "Some" : "None");
}

UiLayoutInfo RelativeBox::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  UiWidget* c = child();
  if (c == nullptr) return UiLayoutInfo{{0, 0}, 0, 0};
  if (!props.size) return visit_child_measure(*c, limits, meta);
  const UiLayoutInfo rule = props.size(*c, limits, meta);
  const UiLayoutInfo got = visit_child_measure(*c, rule, meta);
  child_height_ = std::min(got.height, rule.height);
  // Right edge of the rule, relative to the box. With unbounded limits it becomes the width, since
  // an infinite width cannot be filled.
  const float right = rule.pos.x + rule.width - limits.pos.x;
  const float width = std::isfinite(limits.width) ? std::max(limits.width, right) : right;
  // The height counts the offset above the child but no space below it. With limits at y 0, a rule
  // at y 10 with height 80 and a child measuring 50, the result is 60.
  return UiLayoutInfo{limits.pos, width, rule.pos.y - limits.pos.y + child_height_};
}

RectPair RelativeBox::layout(Rect rect, UiContextData& ctx) {
  UiWidget* c = child();
  if (c == nullptr) return RectPair{rect, rect};
  if (!props.size) {
    child_rects_ = visit_child_layout(*c, rect, ctx);
    return child_rects_;
  }
  // The hook again, on the rectangle given: the child goes where the rule puts it in the box's final place.
  // Its height stays the measured one (within the rectangle): the rule's height is what the child may take
  // when measured, and the rectangle is already that measure, so taking the rule's again would cut the child
  // by the rule's margin at every layout (and a size-transition child then reports the cut size back).
  const UiLayoutInfo rule =
      props.size(*c, UiLayoutInfo{{rect.left, rect.top}, rect.right - rect.left, rect.bottom - rect.top}, ctx.meta);
  const float height = std::min(child_height_, rect.bottom - rule.pos.y);
  // If the rule starts below the rectangle's bottom, the height would be negative; zero keeps the
  // child's rectangle from inverting.
  child_rects_ = visit_child_layout(
      *c, Rect{rule.pos.x, rule.pos.y, rule.pos.x + rule.width, rule.pos.y + std::max(0.0f, height)}, ctx);
  return RectPair{rect, union_rect(rect, child_rects_.painted)};
}

void RelativeBox::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  UiWidget* c = child();
  if (c == nullptr) return;
  // With a hook the child has its own rectangles from the last layout; without one it shares the
  // box's placement.
  const UiWidgetRect at = props.size ? placement_of(child_rects_) : place;
  visit_child_place(*c, at, ctx);
  if (props.on_layouted) props.on_layouted(*c, at, ctx);
}

Rect close_button_rect(const UiWidgetRect& placed, const UiContextMeta& meta) {
  constexpr float kSide = 24;
  constexpr float kGap = 12;
  const Rect safe = safe_rect(meta);
  const Rect& c = placed.reactive;
  // At least `lo`, then at most `hi`; a NaN candidate takes the bound.
  auto bounded = [](float v, float lo, float hi) {
    v = std::isnan(v) ? lo : std::max(v, lo);
    // The upper bound is applied last, so it wins when the safe area is too small for both.
    return std::isnan(v) ? hi : std::min(v, hi);
  };
  // With c.right 300 and safe.right 320, the candidate 312 is pulled back to 284, so the button
  // then overlaps the placed widget's columns.
  const float x = bounded(c.right + kGap, safe.left + kGap, safe.right - kGap - kSide);
  const float y = bounded(c.top - kGap - kSide, safe.top + kGap, safe.bottom - kGap - kSide);
  return Rect{std::min(x, x + kSide), std::min(y, y + kSide), std::max(x, x + kSide), std::max(y, y + kSide)};
}

}  // namespace kgui
