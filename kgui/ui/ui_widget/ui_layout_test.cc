/*
 * Table test that runs lists of size rules through a LimitsSink and compares the position, width
 * and height it leaves with the expected ones.
 */
#include "kgui/ui/ui_widget/ui_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kgui::ui_layout_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LimitsSink, AppliesEachRuleToTheLimits) {
  using T = SizeRuleTag;
  struct Case {
    const char* name;
    UiLayoutInfo limits;
    std::vector<SizeRule> rules;
    UiLayoutInfo expected;
  };
  // The last row shows why order matters: inset 20 turns width 100 into 80 and the maximum then
  // cuts it to 50, while the reverse order would leave 30. An exact size does not lift a tighter
  // limit set before it, so height 45 after a maximum of 30 stays 30.
  const Case cases[] = {
      {"exact width 0", {{0, 0}, 100, 50}, {{T::WidthExact, 0}}, {{0, 0}, 0, 50}},
      {"smaller maximum narrows", {{0, 0}, 100, 50}, {{T::WidthMax, 40}}, {{0, 0}, 40, 50}},
      {"larger maximum keeps", {{0, 0}, 100, 50}, {{T::WidthMax, 400}}, {{0, 0}, 100, 50}},
      {"height exact and maximum", {{0, 0}, 100, 50}, {{T::HeightMax, 30}, {T::HeightExact, 45}}, {{0, 0}, 100, 30}},
      {"NaN takes the value", {{0, 0}, kNaN, kNaN}, {{T::WidthMax, 7}, {T::HeightExact, 9}}, {{0, 0}, 7, 9}},
      {"insets move pos", {{1, 2}, 100, 50}, {{T::WidthInset, 10}, {T::HeightInset, 5}}, {{11, 7}, 90, 45}},
      {"inset not below 0", {{0, 0}, 8, 50}, {{T::WidthInset, 10}}, {{10, 0}, 0, 50}},
      {"unbounded stays unbounded",
       {{0, 0}, kUnbounded, kUnbounded},
       {{T::WidthInset, 10}, {T::HeightInset, 10}},
       {{0, 0}, kUnbounded, kUnbounded}},
      {"minimum, flex and shrink ignored",
       {{0, 0}, 100, 50},
       {{T::WidthMin, 500}, {T::HeightMin, 500}, {T::FlexWeight, 2}, {T::Shrink, 0.5f, 3}},
       {{0, 0}, 100, 50}},
      {"rules apply in order", {{0, 0}, 100, 50}, {{T::WidthInset, 20}, {T::WidthMax, 50}}, {{20, 0}, 50, 50}},
  };
  for (const Case& c : cases) {
    // The sink edits the limits it was built on and the table is const, so the rules work on a
    // copy.
    UiLayoutInfo limits = c.limits;
    LimitsSink sink(limits);
    sink.rules(c.rules);
    EXPECT_EQ(limits, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kgui::ui_layout_test
