/*
 * Puts leaves with fixed rules and a fixed size into each box and compares what comes out. The
 * rule tests look at the list a box reports upwards; the geometry tests run measure, layout and
 * place in order and read from the leaf's record where the child ended up. Most tests are tables,
 * so a new case is usually one more row.
 */
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kgui/testing/rule_leaf.h"

namespace kgui::simple_boxes_test {
namespace {

using T = SizeRuleTag;
using testing::boxed_leaf;
using testing::RuleCalls;
using testing::RuleLeaf;
using testing::rules_text;

// Rules can arrive in several calls, as the filters forward them one at a time; flat() makes one
// list of them, so content and order are compared.
std::vector<SizeRule> reported(UiWidget& w, UiContextMeta& meta) {
  RuleCalls sink;
  w.size_rules(meta, sink);
  return sink.flat();
}

TEST(FlexedBox, ReplacesTheChildsFlexAndOptionallyItsShrink) {
  struct Case {
    const char* name;
    float flex;
    std::optional<FlexedBoxShrink> shrink;
    std::vector<SizeRule> child;
    std::vector<SizeRule> expected;
  };
  // A weight of 5 on the child has to give way to the box's 2, and the rules the box adds come
  // after the child's.
  const Case cases[] = {
      {"own flex after the child's rules",
       2,
       std::nullopt,
       {{T::FlexWeight, 5}, {T::WidthMin, 30}},
       {{T::WidthMin, 30}, {T::FlexWeight, 2}}},
      {"without shrink the child's passes",
       1,
       std::nullopt,
       {{T::Shrink, 1, Axes::HORIZONTAL}, {T::WidthMin, 30}},
       {{T::Shrink, 1, Axes::HORIZONTAL}, {T::WidthMin, 30}, {T::FlexWeight, 1}}},
      {"with shrink only its own",
       1,
       FlexedBoxShrink{Axes::VERTICAL, 3},
       {{T::Shrink, 1, Axes::HORIZONTAL}, {T::WidthMin, 30}},
       {{T::WidthMin, 30}, {T::FlexWeight, 1}, {T::Shrink, 3, Axes::VERTICAL}}},
  };
  UiContextMeta meta;
  for (const Case& c : cases) {
    FlexedBox box(FlexedBoxProps{c.flex, c.shrink, boxed_leaf(c.child).first});
    EXPECT_EQ(reported(box, meta), c.expected) << c.name << ": " << rules_text(reported(box, meta));
  }
}

TEST(ExpandFilter, OnExpandedAxesOnlyMinimumsPass) {
  // Holds the kinds the filter tells apart, reserved, exact, minimum and maximum, plus a shrink,
  // which passes in every case below.
  const std::vector<SizeRule> child = {{T::Reserved, 1},    {T::WidthExact, 40}, {T::WidthMin, 10}, {T::WidthMax, 90},
                                       {T::HeightExact, 5}, {T::HeightMax, 30},  {T::Shrink, 1, 3}};
  struct Case {
    uint8_t expand;
    std::vector<SizeRule> expected;
  };
  const Case cases[] = {
      {0, child},
      {Axes::HORIZONTAL, {{T::WidthMin, 10}, {T::HeightExact, 5}, {T::HeightMax, 30}, {T::Shrink, 1, 3}}},
      {Axes::BOTH, {{T::WidthMin, 10}, {T::Shrink, 1, 3}}},
  };
  UiContextMeta meta;
  for (const Case& c : cases) {
    Expand expand(ExpandProps{c.expand, 0, 2, boxed_leaf(child).first});
    // Expand puts its own weight first; Center below adds no rule, so there the filtered list
    // stands alone.
    std::vector<SizeRule> want = {{T::FlexWeight, 2}};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(reported(expand, meta), want) << int(c.expand) << ": " << rules_text(reported(expand, meta));
    Center center(CenterProps{c.expand, boxed_leaf(child).first});
    EXPECT_EQ(reported(center, meta), c.expected) << int(c.expand);
  }
}

TEST(Expand, TakesTheOfferedSpaceAndCanForceItOnTheChild) {
  struct Case {
    const char* name;
    uint8_t expand;
    uint8_t force;
    float offered;
    UiLayoutInfo measured;
    Rect child;
  };
  // The offered height is 100 throughout, yet the measured height stays 20, since no case expands
  // vertically.
  const Case cases[] = {
      {"expanded at 300", Axes::HORIZONTAL, 0, 300, {{0, 0}, 300, 20}, {0, 0, 40, 20}},
      {"expanded at unbounded width", Axes::HORIZONTAL, 0, kUnbounded, {{0, 0}, 40, 20}, {0, 0, 40, 20}},
      {"forced", Axes::HORIZONTAL, Axes::HORIZONTAL, 300, {{0, 0}, 300, 20}, {0, 0, 300, 20}},
      {"not expanded", 0, 0, 300, {{0, 0}, 40, 20}, {0, 0, 40, 20}},
  };
  UiContextData ctx(800, 600, 1);
  for (const Case& c : cases) {
    // `seen` is the leaf's record and stays readable after the leaf has moved into the box.
    auto [child, seen] = boxed_leaf({{T::WidthExact, 40}}, Size{40, 20});
    Expand box(ExpandProps{c.expand, c.force, 1, std::move(child)});
    UiLayoutInfo limits{{0, 0}, c.offered, 100};
    EXPECT_EQ(box.measure_limited(limits, ctx.meta), c.measured) << c.name;
    // The same 300-wide rectangle is laid out in every case, so only the force axes can change the
    // child's width.
    const Rect r{0, 0, 300, 20};
    const RectPair laid = box.layout_wrapper(r, ctx);
    EXPECT_EQ(*seen->laid_at, c.child) << c.name;
    EXPECT_EQ(laid, (RectPair{r, r})) << c.name;
    box.place_wrapper(placement_of(laid), ctx);
    EXPECT_EQ(seen->placed_at->reactive, c.child) << c.name;
  }
}

TEST(Expand, WithoutAChildTakesTheRectangle) {
  UiContextData ctx(800, 600, 1);
  Expand box(ExpandProps{Axes::BOTH, 0, 1, UiWidgetBox()});
  EXPECT_EQ(box.children().len(), 0u);
  UiLayoutInfo limits{{5, 5}, 100, 50};
  // Both axes are expanded and the offer is finite, so the box takes 100 by 50 with no child to
  // measure.
  EXPECT_EQ(box.measure_limited(limits, ctx.meta), (UiLayoutInfo{{5, 5}, 100, 50}));
  const Rect r{5, 5, 105, 55};
  EXPECT_EQ(box.layout_wrapper(r, ctx), (RectPair{r, r}));
}

TEST(Center, CentresAndCutsItsChild) {
  struct Case {
    const char* name;
    Size child;
    Rect laid;
  };
  // In a 100 by 100 rectangle at (10, 20) a 40 by 20 child leaves 60 and 80 over, so it starts at
  // 10 + 30 and 20 + 40. The 150-wide child is cut to 100 and starts at 10.
  const Case cases[] = {
      {"smaller child centred", {40, 20}, {40, 60, 80, 80}},
      {"wider child cut at the left edge", {150, 20}, {10, 60, 110, 80}},
  };
  UiContextData ctx(800, 600, 1);
  for (const Case& c : cases) {
    auto [child, seen] = boxed_leaf({}, c.child);
    // The leaf paints 5 beyond each side: the cut child reaches 5..115 against the rectangle's
    // 10..110, while the smaller one stays inside.
    seen->overflow = 5;
    Center box(CenterProps{0, std::move(child)});
    UiLayoutInfo limits{{10, 20}, kUnbounded, kUnbounded};
    EXPECT_EQ(box.measure_limited(limits, ctx.meta), (UiLayoutInfo{{10, 20}, c.child.width, c.child.height}));
    const Rect r{10, 20, 110, 120};
    const RectPair laid = box.layout_wrapper(r, ctx);
    EXPECT_EQ(*seen->laid_at, c.laid) << c.name;
    // What the child paints beyond the rectangle counts.
    EXPECT_EQ(laid.painted, union_rect(r, Rect{c.laid.left - 5, c.laid.top - 5, c.laid.right + 5, c.laid.bottom + 5}))
        << c.name;
    box.place_wrapper(placement_of(laid), ctx);
    EXPECT_EQ(seen->placed_at->reactive, c.laid) << c.name;
  }
}

TEST(Center, ExpandedMeasuresToTheOfferedSpace) {
  UiContextData ctx(800, 600, 1);
  auto [child, seen] = boxed_leaf({}, Size{40, 20});
  Center box(CenterProps{Axes::VERTICAL, std::move(child)});
  UiLayoutInfo limits{{0, 0}, 300, 200};
  // Only the height grows, from 20 to the 200 offered; the width stays at the child's 40.
  EXPECT_EQ(box.measure_limited(limits, ctx.meta), (UiLayoutInfo{{0, 0}, 40, 200}));
}

}  // namespace
}  // namespace kgui::simple_boxes_test
