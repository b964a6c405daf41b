/*
 * Table-driven checks of reading rules, reporting ranges, offsetting rules and aligning on the
 * cross axis. The first tests feed a FlexLaysSink and compare the ranges and factors it leaves in
 * a FlexLays. The emitting and offsetting tests record into RuleCalls, whose nested lists show how
 * rules were grouped into calls as well as their values.
 */
#include "kgui/ui/ui_widget/size_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kgui/testing/rule_leaf.h"

namespace kgui::size_rules_test {
namespace {

using T = SizeRuleTag;
using testing::RuleCalls;
using testing::rules_text;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FlexLaysSink, AppliesRulesInOrder) {
  struct Case {
    const char* name;
    std::vector<SizeRule> rules;
    LayoutDimLimit width;
    LayoutDimLimit height;
  };
  // When a minimum and a maximum cross, the one given first wins. Max 100 leaves {0, 100}, and min
  // 150 then closes it at {100, 100}; min 80 followed by max 50 closes at {80, 80}.
  const Case cases[] = {
      {"none", {}, {0, kUnbounded}, {0, kUnbounded}},
      {"exact then min keeps the exact", {{T::WidthExact, 100}, {T::WidthMin, 150}}, {100, 100}, {0, kUnbounded}},
      {"exact then max keeps the exact", {{T::HeightExact, 30}, {T::HeightMax, 10}}, {0, kUnbounded}, {30, 30}},
      {"min after a smaller max", {{T::WidthMax, 100}, {T::WidthMin, 150}}, {100, 100}, {0, kUnbounded}},
      {"max after a larger min", {{T::WidthMin, 80}, {T::WidthMax, 50}}, {80, 80}, {0, kUnbounded}},
      {"two exacts: the second wins", {{T::WidthExact, 10}, {T::WidthExact, 20}}, {20, 20}, {0, kUnbounded}},
      {"min and max", {{T::HeightMin, 20}, {T::HeightMax, 40}}, {0, kUnbounded}, {20, 40}},
      {"reserved and offsets are ignored",
       {{T::Reserved, 5}, {T::WidthInset, 7}, {T::HeightInset, 9}, {T::WidthMin, 3}},
       {3, kUnbounded},
       {0, kUnbounded}},
  };
  for (const Case& c : cases) {
    // Rules accumulate in a FlexLays, so each case needs a new one that starts from the {0, inf}
    // ranges.
    FlexLays lays;
    FlexLaysSink sink(lays, true);
    sink.rules(c.rules);
    EXPECT_EQ(lays.rule_width, c.width) << c.name;
    EXPECT_EQ(lays.rule_height, c.height) << c.name;
    // The working ranges start as the rule ranges.
    EXPECT_EQ(lays.width, c.width) << c.name;
    EXPECT_EQ(lays.height, c.height) << c.name;
  }
}

TEST(FlexLaysSink, FlexAndShrinkFollowTheContainersAxis) {
  struct Case {
    std::vector<SizeRule> rules;
    bool horizontal;
    float flex, shrink, cross_shrink;
  };
  // The same HORIZONTAL shrink is read by a row and then by a column, and must move from shrink to
  // cross_shrink. Weights replace each other rather than add up: 2 then 3 gives 3.
  const Case cases[] = {
      {{}, true, 1, 0, 0},
      {{{T::FlexWeight, 2}, {T::FlexWeight, 3}}, true, 3, 0, 0},
      {{{T::Shrink, 2, Axes::HORIZONTAL}}, true, 1, 2, 0},
      {{{T::Shrink, 2, Axes::HORIZONTAL}}, false, 1, 0, 2},
      {{{T::Shrink, 2, Axes::VERTICAL}}, true, 1, 0, 2},
      {{{T::Shrink, 2, Axes::VERTICAL}}, false, 1, 2, 0},
      {{{T::Shrink, 0.5f, Axes::BOTH}}, false, 1, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    FlexLays lays;
    FlexLaysSink(lays, c.horizontal).rules(c.rules);
    EXPECT_EQ(lays.flex, c.flex) << rules_text(c.rules) << c.horizontal;
    EXPECT_EQ(lays.shrink, c.shrink) << rules_text(c.rules) << c.horizontal;
    EXPECT_EQ(lays.cross_shrink, c.cross_shrink) << rules_text(c.rules) << c.horizontal;
  }
}

TEST(FlexLays, ANaNNeverComparesEqual) {
  FlexLays a;
  FlexLaysSink(a, true).rules(std::vector<SizeRule>{{T::WidthExact, kNaN}});
  // The copy holds the same values, so only the NaN width can make the two differ.
  FlexLays b = a;
  EXPECT_TRUE(a.rules_differ(b));
  // The default ranges have infinite maximums, which do compare equal, so an unbounded child does
  // not look changed.
  FlexLays c, d;
  EXPECT_FALSE(c.rules_differ(d));
}

TEST(EmitDimRules, ReportsARangeInOneCall) {
  struct Case {
    int axis;
    LayoutDimLimit range;
    std::vector<std::vector<SizeRule>> calls;
  };
  // The outer list holds calls and the inner one the rules of a call: {20, 40} must arrive as one
  // call with two rules, and the last two rows expect no call at all.
  const Case cases[] = {
      {kAxisX, {0, kUnbounded}, {{{T::WidthMin, 0}}}},
      {kAxisX, {kUnbounded, kUnbounded}, {{{T::WidthExact, kUnbounded}}}},
      {kAxisX, {20, 20}, {{{T::WidthExact, 20}}}},
      {kAxisX, {20, 40}, {{{T::WidthMin, 20}, {T::WidthMax, 40}}}},
      {kAxisY, {20, 40}, {{{T::HeightMin, 20}, {T::HeightMax, 40}}}},
      {kAxisY, {kUnbounded, 50}, {}},
      {kAxisY, {kNaN, 50}, {}},
  };
  for (const Case& c : cases) {
    RuleCalls sink;
    emit_dim_rules(sink, c.axis, c.range);
    EXPECT_EQ(sink.calls, c.calls) << c.axis << " " << c.range.min << ".." << c.range.max;
  }
}

TEST(SizeRuleOffsetSink, GrowsSizeRulesOneAtATime) {
  RuleCalls inner;
  // The two offsets differ so that mixing up the axes would show: an exact width of 50 becomes 60,
  // an exact height of 3 becomes 7. The inset keeps its 6, as dim_rule does not count it as a
  // width rule.
  SizeRuleOffsetSink sink(inner, 10, 4);
  const std::vector<SizeRule> rules = {{T::WidthExact, 50}, {T::WidthMin, 1},  {T::WidthMax, 2},
                                       {T::HeightExact, 3}, {T::HeightMin, 4}, {T::HeightMax, 5},
                                       {T::FlexWeight, 2},  {T::Shrink, 1, 3}, {T::WidthInset, 6}};
  sink.rules(rules);
  const std::vector<std::vector<SizeRule>> expected = {
      {{T::WidthExact, 60}}, {{T::WidthMin, 11}},  {{T::WidthMax, 12}}, {{T::HeightExact, 7}}, {{T::HeightMin, 8}},
      {{T::HeightMax, 9}},   {{T::FlexWeight, 2}}, {{T::Shrink, 1, 3}}, {{T::WidthInset, 6}}};
  EXPECT_EQ(inner.calls, expected);
}

TEST(CrossAlign, PlacesWithinTheAvailableLength) {
  EXPECT_EQ(cross_align_start(10, 20, 100), 10);
  // The end takes all the slack, 10 + (100 - 20) = 90, and the centre half of it, 10 + 40 = 50.
  // Slack can be negative: size 120 gives -20, which moves the centre from 10 to 0.
  EXPECT_EQ(cross_align_end(10, 20, 100), 90);
  EXPECT_EQ(cross_align_center(10, 20, 100), 50);
  // Larger than the space: the end and centre move back past the start.
  EXPECT_EQ(cross_align_center(10, 120, 100), 0);
}

}  // namespace
}  // namespace kgui::size_rules_test
