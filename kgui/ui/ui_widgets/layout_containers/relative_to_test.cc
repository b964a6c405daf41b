/*
 * Checks placement relative to another widget by running the passes by hand, where measure feeds
 * layout and layout feeds place. Test leaves record the limits, placement and render calls that
 * reach them. The tests compare those records with what the container itself returns, so both the
 * numbers passed down and the numbers handed back are pinned. The close button's rectangle is also
 * checked on its own, from a placement and a window size.
 */
#include "kgui/ui/ui_widgets/layout_containers/relative_to.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kgui/testing/rule_leaf.h"

namespace kgui::relative_to_test {
namespace {

using testing::RuleCalls;
using T = SizeRuleTag;

TEST(CloseButtonRect, BesideTheCardsTopRightCornerInsideTheSafeRectangle) {
  struct Case {
    const char* name;
    Rect card;
    Rect want;
  };
  // For the first card, left is 500 + 12 = 512 and top is 100 - 12 - 24 = 64. The second would
  // start at 990 + 12 = 1002 and is held at 1000 - 36 = 964; the third would have its top at 20 -
  // 36 = -16 and is held at 12.
  const Case cases[] = {
      {"room on both sides", {100, 100, 500, 400}, {512, 64, 536, 88}},
      {"card at the right edge", {100, 100, 990, 400}, {964, 64, 988, 88}},
      {"card at the top", {100, 20, 500, 400}, {512, 12, 536, 36}},
      {"NaN edges take the bounds", {0, 0, std::numeric_limits<float>::quiet_NaN(), 400}, {12, 12, 36, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(1000, 800, 1);
    EXPECT_EQ(close_button_rect(UiWidgetRect{c.card, c.card}, ctx.meta), c.want);
  }
}

TEST(CloseButtonRect, TheFarBoundWinsInAWindowTooSmallForBoth) {
  // Applying the lower bound last would give 12 here, so -6 shows that the upper bound has the
  // last word on both axes.
  UiContextData ctx(30, 30, 1);  // lower bound 12, upper 30 - 36 = -6
  EXPECT_EQ(close_button_rect(UiWidgetRect{{0, 0, 10, 10}, {0, 0, 10, 10}}, ctx.meta), (Rect{-6, -6, 18, 18}));
}

TEST(RelativeTo, SizesAsItsContentAndPlacesEachRelativeChildByItsFunction) {
  for (bool with_child : {false, true}) {
    SCOPED_TRACE(with_child);
    UiContextData ctx(1000, 800, 1);
    std::vector<std::string> renders;
    auto [content, leaf] = testing::boxed_leaf({{T::WidthExact, 300}}, Size{300, 200});
    leaf->on_render = [&] { renders.push_back("content"); };
    RelativeToProps props{std::move(content), {}};
    testing::RuleLeaf* button = nullptr;
    std::vector<UiWidgetRect> seen;
    if (with_child) {
      auto [box, b] = testing::boxed_leaf({}, Size{24, 24});
      b->on_render = [&] { renders.push_back("button"); };
      button = b;
      // Recording the argument shows how often the function is asked and that it gets the final
      // placement, not the measured limits.
      props.children.push_back(
          std::make_unique<RelativeToOfFn>(std::move(box), [&](const UiWidgetRect& placed, const UiContextMeta& meta) {
            seen.push_back(placed);
            return close_button_rect(placed, meta);
          }));
    }
    RelativeTo rel(std::move(props));
    EXPECT_EQ(rel.children().len(), with_child ? 2u : 1u);
    // Index 0 is the content box itself, so addresses are compared; for index 1, `as_any` looks
    // through the box to the leaf.
    EXPECT_EQ(&rel.children().get_mut(0), &rel.props.content);
    if (with_child) {
      EXPECT_EQ(rel.children().get_mut(1).as_any().downcast<testing::RuleLeaf>(), button);
    }

    RuleCalls rules;
    rel.size_rules(ctx.meta, rules);
    EXPECT_EQ(rules.flat(), leaf->rules);
    // The offer of 500 x 500 exceeds the leaf's 300 x 200, so a container that took the whole
    // offer, or added room for the button, would fail.
    UiLayoutInfo limits{{100, 100}, 500, 500};
    const UiLayoutInfo measured = rel.measure_limited(limits, ctx.meta);
    EXPECT_EQ(measured, (UiLayoutInfo{{100, 100}, 300, 200}));
    const RectPair laid = rel.layout_wrapper(rect_of(measured), ctx);
    EXPECT_EQ(laid.taken, (Rect{100, 100, 400, 300}));
    rel.place_wrapper(placement_of(laid), ctx);
    EXPECT_EQ(leaf->placed_at, placement_of(laid));
    if (with_child) {
      // A single entry after both layout and place means one question per placement. The right
      // edge 400 and top 100 give the button left 412 and top 64.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], placement_of(laid));
      EXPECT_EQ(button->placed_at->reactive, (Rect{412, 64, 436, 88}));
    }
    rel.render_wrapper(ctx);
    const std::vector<std::string> order =
        with_child ? std::vector<std::string>{"content", "button"} : std::vector<std::string>{"content"};
    EXPECT_EQ(renders, order);
  }
}

TEST(RelativeBox, WithoutAChildMeasuresZeroAndLaysOutToItsInput) {
  UiContextData ctx(1000, 800, 1);
  int sized = 0;
  RelativeBox box(
      RelativeBoxProps{{}, [&](UiWidget&, UiLayoutInfo l, const UiContextMeta&) { return ++sized, l; }, {}});
  EXPECT_EQ(box.children().len(), 0u);
  UiLayoutInfo limits{{10, 20}, 300, 200};
  EXPECT_EQ(box.measure_limited(limits, ctx.meta), (UiLayoutInfo{{0, 0}, 0, 0}));
  const Rect r{10, 20, 310, 220};
  EXPECT_EQ(box.layout_wrapper(r, ctx), (RectPair{r, r}));
  EXPECT_EQ(sized, 0);
}

TEST(RelativeBox, TheChildSeesOnlyTheHooksLimitsAndOnLayoutedFollowsEachPlacement) {
  UiContextData ctx(1000, 800, 1);
  // The unbounded width makes the leaf as wide as its limits allow, so the hook's 123 shows in its
  // placement; the rule of 50 must show nowhere.
  auto [child, leaf] = testing::boxed_leaf({{T::WidthExact, 50}}, Size{kUnbounded, 40});
  testing::RuleLeaf* seen_leaf = leaf;
  std::vector<std::string> log;
  RelativeBox box(RelativeBoxProps{std::move(child),
                                   [](UiWidget&, UiLayoutInfo offered, const UiContextMeta&) {
                                     return UiLayoutInfo{{offered.pos.x + 5, offered.pos.y}, 123, 77};
                                   },
                                   [&](UiWidget& c, const UiWidgetRect& placed, UiContextData&) {
                                     EXPECT_EQ(c.as_any().downcast<testing::RuleLeaf>(), seen_leaf);
                                     log.push_back(seen_leaf->placed_at == placed ? "after the child"
                                                                                  : "before the child");
                                   }});

  RuleCalls rules;
  box.size_rules(ctx.meta, rules);
  EXPECT_TRUE(rules.calls.empty());  // neither its own nor the child's
  UiLayoutInfo limits{{10, 20}, 300, 200};
  const UiLayoutInfo measured = box.measure_limited(limits, ctx.meta);
  EXPECT_EQ(leaf->last_limits, (UiLayoutInfo{{15, 20}, 123, 77}));
  // The box takes the offered width; the child the hook's, 5 in, and its own height within the hook's 77.
  EXPECT_EQ(measured, (UiLayoutInfo{{10, 20}, 300, 40}));

  // Layout asks the hook again, now with the box's rectangle {10, 20, 310, 60}. The child runs
  // from 10 + 5 = 15 to 15 + 123 = 138 and keeps its measured height of 40, so it ends at 60 and
  // not at 20 + 77 = 97.
  const RectPair laid = box.layout_wrapper(rect_of(measured), ctx);
  box.place_wrapper(placement_of(laid), ctx);
  box.place_wrapper(placement_of(laid), ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"after the child", "after the child"}));
  ASSERT_TRUE(seen_leaf->placed_at);
  EXPECT_EQ(seen_leaf->placed_at->reactive, (Rect{15, 20, 138, 60})) << "at the hook's place, 123 wide";
}

}  // namespace
}  // namespace kgui::relative_to_test
