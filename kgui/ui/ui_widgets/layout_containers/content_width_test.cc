/*
 * Checks the numbers chosen by ContentWidth, WidthRule and the dialog limits for windows of
 * different widths. The first two are run against a leaf widget that records how often it was
 * measured and at which limits, so the tests cover what the child is offered as well as the
 * result. The leaf is read through its own pointer, because its box is moved into the container
 * under test.
 */
#include "kgui/ui/ui_widgets/layout_containers/content_width.h"

#include <gtest/gtest.h>

#include <limits>

#include "kgui/testing/rule_leaf.h"

namespace kgui::content_width_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ContentWidth, FitsTheChildsNaturalWidthIntoTheSafeWidthLessTheMarginCentred) {
  struct Case {
    const char* name;
    uint32_t window;
    float left_inset;
    float natural;
    UiLayoutInfo offered;
    float x, width;  // of the second measure, which is the answer
  };
  // For the wide child the width is 1000 - 16 = 984 and x is 16 / 2 = 8; at 400 the margin of 6
  // gives 394 and 3. The turned offer runs from 1000 back to 0 and so must match the first case.
  const Case cases[] = {
      {"narrow child", 1000, 0, 400, {{0, 0}, 1000, 800}, 300, 400},
      {"wide child, margin 16", 1000, 0, 2000, {{0, 0}, 1000, 800}, 8, 984},
      {"400 window, margin 6", 400, 0, 1000, {{0, 0}, 400, 800}, 3, 394},
      {"left inset 20: centred in [20, 1000]", 1000, 20, 400, {{0, 0}, 1000, 800}, 310, 400},
      {"negative width turned around", 1000, 0, 400, {{1000, 0}, -1000, 800}, 300, 400},
      {"NaN natural width takes the safe width", 1000, 0, kNaN, {{0, 0}, 1000, 800}, 8, 984},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(c.window, 800, 1);
    // Must be set before measuring, which reads the inset from the context. With 20 the safe width
    // is 980, so x = 20 + (980 - 400) / 2 = 310.
    ctx.meta.safe_area.left = c.left_inset;
    auto [box, leaf] = testing::boxed_leaf({}, Size{c.natural, 50});
    ContentWidth fitted(std::move(box));
    const UiLayoutInfo got = fitted.measure_wrapper(c.offered, ctx.meta);
    // One measure finds the natural width and one applies the chosen width.
    EXPECT_EQ(leaf->measures, 2);
    EXPECT_FLOAT_EQ(got.pos.x, c.x);
    EXPECT_FLOAT_EQ(got.width, c.width);
    // Both measures get the clamped height less 16.
    EXPECT_EQ(leaf->last_limits.height, 784);
  }
}

TEST(ContentWidth, AShortWindowOffersNoNegativeHeight) {
  UiContextData ctx(1000, 10, 1);
  auto [box, leaf] = testing::boxed_leaf({}, Size{400, 50});
  ContentWidth fitted(std::move(box));
  // 10 - 16 would be -6, which is raised to 0.
  fitted.measure_wrapper(UiLayoutInfo{{0, 0}, 1000, 10}, ctx.meta);
  EXPECT_EQ(leaf->last_limits.height, 0);
}

TEST(WidthRule, SizesACardFromTheSafeWidth) {
  struct Case {
    const char* name;
    WidthRule rule;
    uint32_t window;
    UiLayoutInfo want;
  };
  // At 490 the share is 376.9, so the minimum of 480 applies and is then cut to 490 - 16 = 474. At
  // 100 the cap of 94 likewise beats the minimum of 240.
  const Case cases[] = {
      // Target 1000 / 1.3 = 769.23; x = 115.38; every value rounded.
      {"wide preset, 1000 window", WidthRule::wide(), 1000, {{115, 0}, 769, 784}},
      {"wide preset, 490 window: the minimum, capped by the margin", WidthRule::wide(), 490, {{8, 0}, 474, 784}},
      {"narrow preset, 300 window: the minimum", WidthRule::narrow(), 300, {{30, 0}, 240, 784}},
      {"narrow preset, 1000 window: half", WidthRule::narrow(), 1000, {{250, 0}, 500, 784}},
      {"narrow preset, 100 window: no wider than the window less the margin",
       WidthRule::narrow(),
       100,
       {{3, 0}, 94, 784}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(c.window, 800, 1);
    auto [box, leaf] = testing::boxed_leaf();
    EXPECT_EQ(c.rule(box, UiLayoutInfo{{0, 0}, static_cast<float>(c.window), 800}, ctx.meta), c.want);
    // The rule receives the widget but must not measure it.
    EXPECT_EQ(leaf->measures, 0);
  }
}

// 30.5 tells the rounding modes apart: rounding halves to even would give 30.
TEST(WidthRule, HalvesRoundAwayFromZero) {
  // Safe width 301 (window 301, x from 0): narrow target 240, x = 30.5 -> 31.
  UiContextData ctx(301, 800, 1);
  auto [box, leaf] = testing::boxed_leaf();
  EXPECT_EQ(WidthRule::narrow()(box, UiLayoutInfo{{0, 0}, 301, 800}, ctx.meta).pos.x, 31);
}

TEST(DialogMinWidthLimits, JumpFrom280To300AsTheWindowPasses400) {
  struct Case {
    uint32_t window;
    float min;
  };
  // 400 and 401 lie on either side of the switch: 0.7 * 400 = 280, then the fixed 300.
  for (const Case c : {Case{200, 140}, Case{400, 280}, Case{401, 300}, Case{1000, 300}}) {
    UiContextData ctx(c.window, 800, 1);
    const UiBoxLimits limits = dialog_min_width_limits(ctx.meta);
    EXPECT_FLOAT_EQ(limits.width.min, c.min) << c.window;
    EXPECT_EQ(limits.width.max, kUnbounded);
    EXPECT_EQ(limits.height, (LayoutDimLimit{0, kUnbounded}));
  }
}

}  // namespace
}  // namespace kgui::content_width_test
