/*
 * Runs a box through its passes in order (rules, prepare, measure, layout, place, render) for the
 * four combinations of present children. Two recording leaves with different rules and sizes make
 * it visible which child sized the box, and a shared list of names shows the drawing order.
 */
#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kgui/testing/rule_leaf.h"

namespace kgui::lay_over_test {
namespace {

using T = SizeRuleTag;
using testing::RuleCalls;
using testing::RuleLeaf;

// `leaf` points into what `box` holds and is still read after the box has moved into the LayOver.
struct Child {
  UiWidgetBox box;
  RuleLeaf* leaf = nullptr;
};

// The callback keeps the raw `renders` pointer, so the list must outlive any rendering of the
// leaf.
Child make_child(std::vector<SizeRule> rules, Size natural, std::vector<std::string>* renders, std::string name) {
  auto [box, leaf] = testing::boxed_leaf(std::move(rules), natural);
  leaf->on_render = [renders, name] { renders->push_back(name); };
  return Child{std::move(box), leaf};
}

TEST(LayOver, TheBaseDecidesAndTheOverChildIsLaidInsideItOnTop) {
  struct Case {
    const char* name;
    bool base;
    bool over;
  };
  const Case cases[] = {
      {"both", true, true}, {"over only", false, true}, {"base only", true, false}, {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(800, 600, 1);
    std::vector<std::string> renders;
    Child base = make_child({{T::WidthExact, 200}}, Size{kUnbounded, 50}, &renders, "base");
    Child over = make_child({{T::WidthMax, 60}}, Size{60, 20}, &renders, "over");
    LayOver box(
        LayOverProps{c.base ? std::move(base.box) : UiWidgetBox(), c.over ? std::move(over.box) : UiWidgetBox()});
    // A child left out of a case stays in its local Child, so its leaf pointer remains good for
    // the comparisons below.
    RuleLeaf* sizing = c.base ? base.leaf : c.over ? over.leaf : nullptr;
    EXPECT_EQ(box.children().len(), size_t{c.base} + size_t{c.over});

    RuleCalls rules;
    box.size_rules(ctx.meta, rules);
    EXPECT_EQ(rules.flat(), sizing ? sizing->rules : std::vector<SizeRule>{});

    box.prepare_wrapper(ctx);
    UiLayoutInfo limits{{10, 10}, 500, 300};
    // The base's natural width is unbounded, so its 200 comes from its WidthExact rule cutting the
    // offered 500.
    const UiLayoutInfo measured = box.measure_limited(limits, ctx.meta);
    // With neither child `sizing` is null and matches no leaf; the position is then 0,0 too, not
    // the offered 10,10.
    const UiLayoutInfo want = sizing == base.leaf ? UiLayoutInfo{{10, 10}, 200, 50}
                              : sizing            ? UiLayoutInfo{{10, 10}, 60, 20}
                                                  : UiLayoutInfo{{0, 0}, 0, 0};
    EXPECT_EQ(measured, want);

    const Rect r = rect_of(measured);
    const RectPair laid = box.layout_wrapper(r, ctx);
    EXPECT_EQ(laid, (RectPair{r, r}));
    box.place_wrapper(placement_of(laid), ctx);
    EXPECT_EQ(box.node.cell().rect.reactive, r);
    if (c.base) {
      EXPECT_EQ(base.leaf->placed_at->reactive, r);
    }
    if (c.over) {
      // Inside the base: measured with the base's rectangle as limits, at its own size, not stretched.
      const Rect over_at = c.base ? Rect{10, 10, 70, 30} : r;
      EXPECT_EQ(over.leaf->placed_at->reactive, over_at);
      if (c.base) {
        EXPECT_EQ(over.leaf->last_limits, (UiLayoutInfo{{10, 10}, 200, 50}));
      }
    }

    box.render_wrapper(ctx);
    std::vector<std::string> order;
    if (c.base) order.push_back("base");
    if (c.over) order.push_back("over");
    EXPECT_EQ(renders, order);
  }
}

}  // namespace
}  // namespace kgui::lay_over_test
