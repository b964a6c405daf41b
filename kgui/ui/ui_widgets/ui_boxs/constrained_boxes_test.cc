/*
 * Checks how the two boxes report size rules, cut the limits they are offered and hand a rectangle
 * to their child. A recording leaf serves as the child: it keeps the last limits, the number of
 * measurements and the rectangles it was given, so a test can compare what the child saw with what
 * the box returned. Limits are built afresh for each measurement because measure_limited changes
 * them in place.
 */
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kgui/testing/rule_leaf.h"

namespace kgui::constrained_boxes_test {
namespace {

using T = SizeRuleTag;
using testing::boxed_leaf;
using testing::RuleCalls;
using testing::RuleLeaf;
using testing::rules_text;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SizedBoxRaw, ReportsAndMeasuresItsSizeWhateverItIsOffered) {
  UiContextData ctx(800, 600, 1);
  auto [child, seen] = boxed_leaf({});
  SizedBoxRaw box(SizedBoxRawProps{Size{50, 20}, std::move(child)});
  RuleCalls sink;
  box.size_rules(ctx.meta, sink);
  EXPECT_EQ(sink.calls, (std::vector<std::vector<SizeRule>>{{{T::WidthExact, 50}, {T::HeightExact, 20}}}));

  struct Case {
    UiLayoutInfo limits;
    UiLayoutInfo narrowed;
  };
  // The axes are narrowed separately: a width of 30 is under 50 and stays, while a height of 100
  // drops to 20. An unbounded width becomes 50, and NaN takes the box's size.
  const Case cases[] = {{{{1, 2}, 30, 100}, {{1, 2}, 30, 20}},
                        {{{1, 2}, kUnbounded, 10}, {{1, 2}, 50, 10}},
                        {{{1, 2}, kNaN, kNaN}, {{1, 2}, 50, 20}}};
  for (const Case& c : cases) {
    UiLayoutInfo limits = c.limits;
    EXPECT_EQ(box.measure_limited(limits, ctx.meta), (UiLayoutInfo{{1, 2}, 50, 20}));
    EXPECT_EQ(limits, c.narrowed);
  }
  // The child is sized only when the box is placed, in the box's rectangle.
  const Rect r{1, 2, 51, 22};
  // Layout hands back the box's rectangle without touching the child, so no measurement may be
  // counted yet. Placing then measures once, with the 50 by 20 limits that come from the rectangle
  // 1,2 to 51,22.
  const RectPair laid = box.layout_wrapper(r, ctx);
  EXPECT_EQ(laid, (RectPair{r, r}));
  EXPECT_EQ(seen->measures, 0);
  EXPECT_FALSE(seen->laid_at.has_value());
  box.place_wrapper(placement_of(laid), ctx);
  EXPECT_EQ(seen->measures, 1);
  EXPECT_EQ(seen->last_limits, (UiLayoutInfo{{1, 2}, 50, 20}));
  EXPECT_EQ(*seen->laid_at, r);
  EXPECT_EQ(seen->placed_at->reactive, r);
}

TEST(LimitedBoxRaw, NarrowsItsLimitsByTheChildsRules) {
  struct Case {
    const char* name;
    UiBoxLimits limits;
    std::vector<SizeRule> child;
    std::vector<SizeRule> expected;
  };
  const UiBoxLimits w100_200{{100, 200}, {}};
  // A range whose ends meet is expected as one exact rule: a width of 300 clamped into 100 to 200
  // leaves just 200. A default range yields a lone minimum of 0, hence the HeightMin 0 in cases
  // that set no height.
  const Case cases[] = {
      {"exact above the range is clamped", w100_200, {{T::WidthExact, 300}}, {{T::WidthExact, 200}, {T::HeightMin, 0}}},
      {"a smaller minimum keeps the range",
       w100_200,
       {{T::WidthMin, 50}},
       {{T::WidthMin, 100}, {T::WidthMax, 200}, {T::HeightMin, 0}}},
      {"a single value", {{100, 100}, {}}, {{T::WidthExact, 150}}, {{T::WidthExact, 100}, {T::HeightMin, 0}}},
      {"heights narrow too",
       {{}, {10, 90}},
       {{T::HeightMin, 20}, {T::HeightMax, 40}},
       {{T::WidthMin, 0}, {T::HeightMin, 20}, {T::HeightMax, 40}}},
      {"other rules pass on first",
       {},
       {{T::Shrink, 1, Axes::HORIZONTAL}, {T::FlexWeight, 2}},
       {{T::Shrink, 1, Axes::HORIZONTAL}, {T::FlexWeight, 2}, {T::WidthMin, 0}, {T::HeightMin, 0}}},
      {"without a child the limits alone",
       {{30, 30}, {5, 50}},
       {},
       {{T::WidthExact, 30}, {T::HeightMin, 5}, {T::HeightMax, 50}}},
  };
  UiContextMeta meta;
  for (const Case& c : cases) {
    // An empty rule list stands for no child at all, not for a leaf without rules.
    LimitedBoxRaw box(LimitedBoxRawProps{c.limits, c.child.empty() ? UiWidgetBox() : boxed_leaf(c.child).first});
    RuleCalls sink;
    box.size_rules(meta, sink);
    EXPECT_EQ(sink.flat(), c.expected) << c.name << ": " << rules_text(sink.flat());
  }
}

TEST(LimitedBoxRaw, MeasuresTheChildWithinTheLimits) {
  struct Case {
    const char* name;
    UiBoxLimits limits;
    Size child;
    float offered;
    // What the child was offered, and the box's measured width.
    float child_offered;
    float width;
  };
  // A child with an unbounded natural width fills its offer, so its width shows the cap directly.
  // In the first case the offer of 300 is cut to 200, the child takes 80 of it and the box rises
  // to 100.
  const Case cases[] = {
      {"a narrower child is raised to the minimum", {{100, 200}, {}}, {80, 10}, 300, 200, 100},
      {"a minimum of 50 around a 20-wide child", {{50, kUnbounded}, {}}, {20, 10}, 300, 300, 50},
      {"a single value caps the offer", {{120, 120}, {}}, {kUnbounded, 10}, 300, 120, 120},
      {"a finite range caps the offer at its maximum", {{0, 150}, {}}, {kUnbounded, 10}, 300, 150, 150},
      {"an open range leaves the offer", {{10, kUnbounded}, {}}, {kUnbounded, 10}, 300, 300, 300},
      {"the offer is never widened", {{0, 150}, {}}, {kUnbounded, 10}, 90, 90, 90},
  };
  UiContextData ctx(800, 600, 1);
  for (const Case& c : cases) {
    auto [child, seen] = boxed_leaf({}, c.child);
    LimitedBoxRaw box(LimitedBoxRawProps{c.limits, std::move(child)});
    UiLayoutInfo limits{{3, 4}, c.offered, 100};
    const UiLayoutInfo got = box.measure_limited(limits, ctx.meta);
    EXPECT_EQ(seen->last_limits.width, c.child_offered) << c.name;
    // The height is the child's own 10 out of the 100 offered, since no case limits the height.
    EXPECT_EQ(got, (UiLayoutInfo{{3, 4}, c.width, 10})) << c.name;
    // Laid out and placed where the box is.
    const Rect r{3, 4, 3 + c.width, 14};
    const RectPair laid = box.layout_wrapper(r, ctx);
    EXPECT_EQ(laid, (RectPair{r, r})) << c.name;
    box.place_wrapper(placement_of(laid), ctx);
    EXPECT_EQ(seen->placed_at->reactive, r) << c.name;
  }
}

TEST(LimitedBoxRaw, ComputedLimitsFollowTheContext) {
  UiContextData ctx(800, 600, 1);
  auto [child, seen] = boxed_leaf({});
  LimitedBoxRaw box(LimitedBoxRawProps{[](const UiContextMeta& m) {
                                         return UiBoxLimits{{0, m.viewport_width / 2}, {}};
                                       },
                                       std::move(child)});
  // The same box serves both window widths, so limits resolved once and kept would fail on the
  // second pass: 800 gives 400, then 500 gives 250.
  for (float window : {800.0f, 500.0f}) {
    ctx.meta.viewport_width = window;
    RuleCalls sink;
    box.size_rules(ctx.meta, sink);
    EXPECT_EQ(sink.flat(), (std::vector<SizeRule>{{T::WidthMin, 0}, {T::WidthMax, window / 2}, {T::HeightMin, 0}}));
    UiLayoutInfo limits{{0, 0}, 1000, 100};
    EXPECT_EQ(box.measure_limited(limits, ctx.meta).width, window / 2);
    EXPECT_EQ(seen->last_limits.width, window / 2);
  }
}

TEST(LimitedBoxRaw, WithoutAChildMeasuresItsMinimum) {
  UiContextData ctx(800, 600, 1);
  // The offer of 300 by 300 is capped at 80 by 10, but with no child to take up that room the
  // width falls back to its minimum of 40.
  LimitedBoxRaw box(LimitedBoxRawProps{UiBoxLimits{{40, 80}, {10, 10}}, UiWidgetBox()});
  UiLayoutInfo limits{{1, 1}, 300, 300};
  EXPECT_EQ(box.measure_limited(limits, ctx.meta), (UiLayoutInfo{{1, 1}, 40, 10}));
  const Rect r{1, 1, 41, 11};
  EXPECT_EQ(box.layout_wrapper(r, ctx), (RectPair{r, r}));
}

}  // namespace
}  // namespace kgui::constrained_boxes_test
