/*
 * Changes what a child reports and receives in sizing: its rules are filtered or replaced on the
 * way up, its measured size may grow to the offer, and layout picks its slot. Expand and Center
 * carry the measured size from measure to layout and the child's rectangles from layout to place,
 * so the passes have to run in that order. FlexedBox touches the size rules alone.
 */
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

#include <algorithm>
#include <cmath>

namespace kgui {
namespace {

using T = SizeRuleTag;

// Per axis: all the finite space offered on an expanded axis, else the child's extent.
float expanded(float child, float offered, bool expand) {
  // An unbounded offer gives no size to take, so the child's extent stands. The max keeps a child
  // larger than the offer at its own size: 350 in 300 stays 350.
  return expand && std::isfinite(offered) ? std::max(child, offered) : child;
}

UiLayoutInfo expanded_result(const UiLayoutInfo& limits, Size child, uint8_t expand) {
  return UiLayoutInfo{limits.pos, expanded(child.width, limits.width, expand & Axes::HORIZONTAL),
                      expanded(child.height, limits.height, expand & Axes::VERTICAL)};
}

// With nothing expanded the child writes straight to the sink, so reserved rules pass as well; the
// filter would drop them.
void filtered_child_rules(UiWidget* child, uint8_t expand, UiContextMeta& meta, SizeRuleSink& sink) {
  if (child == nullptr) return;
  if (expand == 0) {
    child->size_rules(meta, sink);
    return;
  }
  ExpandFilterSink filter(sink, expand);
  child->size_rules(meta, filter);
}

}  // namespace

void ExpandFilterSink::rules(std::span<const SizeRule> rules) {
  for (const SizeRule& rule : rules) {
    if (rule.tag == T::Reserved) continue;
    const std::optional<DimRule> dim = dim_rule(rule.tag);
    // For a rule that is no width or height rule this bit means nothing; the check of dim below
    // lets such a rule through.
    const uint8_t bit = dim && dim->axis == kAxisX ? Axes::HORIZONTAL : Axes::VERTICAL;
    if (dim && dim->kind != DimKind::Min && (expand_ & bit)) continue;
    inner_.rules({&rule, 1});
  }
}

std::string FlexedBox::debug() const {
  return fmt::format("FlexedBox {{ flex: {}, shrink: {}, child: {} }}", props.flex,
                     props.shrink ? fmt::format("({}, {})", props.shrink->axes, props.shrink->value) : "None",
                     child_debug());
}

void FlexedBox::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  if (UiWidget* c = child()) {
    const bool own_shrink = props.shrink.has_value();
    FnSink pass([&](std::span<const SizeRule> rules) {
      for (const SizeRule& rule : rules) {
        // The child's weight is dropped because the box reports its own below, with or without a
        // child.
        if (rule.tag == T::FlexWeight || (own_shrink && rule.tag == T::Shrink)) continue;
        sink.rules({&rule, 1});
      }
    });
    c->size_rules(meta, pass);
  }
  const SizeRule flex{T::FlexWeight, props.flex};
  sink.rules({&flex, 1});
  if (props.shrink) {
    const SizeRule shrink{T::Shrink, props.shrink->value, props.shrink->axes};
    sink.rules({&shrink, 1});
  }
}

std::string Expand::debug() const {
  return fmt::format("Expand {{ expand: {}, force_expand: {}, flex: {}, child: {} }}", props.expand, props.force_expand,
                     props.flex, child_debug());
}

void Expand::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  // The weight goes ahead of the child's rules, the reverse of FlexedBox, and is reported without
  // a child too.
  const SizeRule flex{T::FlexWeight, props.flex};
  sink.rules({&flex, 1});
  filtered_child_rules(child(), props.expand, meta, sink);
}

UiLayoutInfo Expand::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  // Kept because layout takes the child's wanted size from this rectangle.
  if (UiWidget* c = child()) child_rects.taken = rect_of(visit_child_measure(*c, limits, meta));
  const Rect& kept = child_rects.taken;
  return expanded_result(limits, Size{kept.right - kept.left, kept.bottom - kept.top}, props.expand);
}

RectPair Expand::layout(Rect rect, UiContextData& ctx) {
  UiWidget* c = child();
  if (c == nullptr) return RectPair{rect, rect};
  const float rw = rect.right - rect.left;
  const float rh = rect.bottom - rect.top;
  // A NaN kept size takes the rectangle's.
  auto wanted = [](float kept, float offered, bool force) {
    if (!force) return kept;
    // std::max would return a NaN first argument unchanged, so NaN is tested first.
    return std::isnan(kept) ? offered : std::max(kept, offered);
  };
  const float w = wanted(child_rects.taken.right - child_rects.taken.left, rw, props.force_expand & Axes::HORIZONTAL);
  const float h = wanted(child_rects.taken.bottom - child_rects.taken.top, rh, props.force_expand & Axes::VERTICAL);
  // The slot is cut to the rectangle and kept from turning negative: in a width of 300, a child
  // measured at 40 gets 40, or 300 when forced.
  const Rect slot{rect.left, rect.top, rect.left + std::max(std::min(rw, w), 0.0f),
                  rect.top + std::max(std::min(rh, h), 0.0f)};
  child_rects = visit_child_layout(*c, slot, ctx);
  return RectPair{rect, union_rect(rect, child_rects.painted)};
}

void Expand::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  // The child goes to its own rectangle from layout, not to `place`, which the base class would
  // pass on.
  if (UiWidget* c = child()) visit_child_place(*c, placement_of(child_rects), ctx);
}

std::string Center::debug() const {
  return fmt::format("Center {{ expand: {}, child: {} }}", props.expand, child_debug());
}

void Center::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  filtered_child_rules(child(), props.expand, meta, sink);
}

UiLayoutInfo Center::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  if (UiWidget* c = child()) {
    const UiLayoutInfo got = visit_child_measure(*c, limits, meta);
    // Held apart from child_rects, which layout overwrites, so a repeated layout still finds the
    // measured size.
    child_size = Size{got.width, got.height};
  }
  return expanded_result(limits, child_size, props.expand);
}

RectPair Center::layout(Rect rect, UiContextData& ctx) {
  UiWidget* c = child();
  if (c == nullptr) return RectPair{rect, rect};
  const float rw = rect.right - rect.left;
  const float rh = rect.bottom - rect.top;
  // A child of 150 in a width of 100 is cut to 100 and starts at the left edge; one of 40 gets 30
  // on each side.
  const float w = std::max(std::min(rw, child_size.width), 0.0f);
  const float h = std::max(std::min(rh, child_size.height), 0.0f);
  const float x = cross_align_center(rect.left, w, rw);
  const float y = cross_align_center(rect.top, h, rh);
  child_rects = visit_child_layout(*c, Rect{x, y, x + w, y + h}, ctx);
  // The child may paint outside the rectangle; that widens the painted part, not the space taken.
  return RectPair{rect, union_rect(rect, child_rects.painted)};
}

void Center::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  if (UiWidget* c = child()) visit_child_place(*c, placement_of(child_rects), ctx);
}

}  // namespace kgui
