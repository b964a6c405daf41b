/*
 * Checks how the UiWidget pass wrappers handle provided context values, size rules, placement and
 * hit testing. Each test builds a tiny tree or a lone leaf, runs wrappers or handlers on it
 * directly, and then compares the state left in the context, the node or the widget. TestWidget
 * can provide a value and keeps the one it saw in seen, while RuledLeaf takes its size rules from
 * a plain vector and measures to zero size. Two tests repeat their checks through a UiWidgetBox,
 * which has to behave like the widget it holds.
 */
#include "kgui/ui/ui_widget/ui_widget.h"

#include <gtest/gtest.h>

#include "kgui/testing/test_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {
namespace {

using testing::TestValue;
using testing::TestWidget;

TEST(UiWidget, PushedValueReachesTheSubtreeAndNotTheSibling) {
  UiContextData ctx(100, 100, 1);
  ctx.meta.provide(TestValue{1});
  TestWidget root("root");
  TestWidget& a = root.add("a");
  TestWidget& a1 = a.add("a1");
  TestWidget& b = root.add("b");
  a.provides = 2;

  // Taken after the root value is provided, so the later comparison covers only what the prepare
  // pass pushed and must have popped again.
  size_t before = ctx.meta.push_log_len();
  root.prepare_wrapper(ctx);

  EXPECT_EQ(a.seen, 2);
  EXPECT_EQ(a1.seen, 2);
  EXPECT_EQ(b.seen, 1);
  EXPECT_EQ(root.seen, 1);
  EXPECT_EQ(ctx.meta.push_log_len(), before);
  EXPECT_EQ(ctx.meta.find<TestValue>()->value, 1);
}

TEST(UiWidget, EveryPassWrapperPopsBack) {
  UiContextData ctx(100, 100, 1);
  TestWidget root("root");
  root.provides = 5;
  root.add("a").provides = 6;
  UiWidgetBox boxed = UiWidgetBox::make<TestWidget>("boxed");
  boxed.held().as_any().downcast<TestWidget>()->provides = 7;

  // No value is provided on ctx itself, so after each round the lookup must find nothing. A
  // leftover 5, 6 or 7 would mean that some wrapper did not pop.
  for (UiWidget* w : {static_cast<UiWidget*>(&root), static_cast<UiWidget*>(&boxed)}) {
    UiLayoutInfo limits{{0, 0}, 10, 10};
    w->prepare_wrapper(ctx);
    w->measure_limited(limits, ctx.meta);
    w->layout_wrapper(Rect{0, 0, 10, 10}, ctx);
    w->place_wrapper(UiWidgetRect{}, ctx);
    w->render_wrapper(ctx);
    EXPECT_EQ(ctx.meta.push_log_len(), 0u);
    EXPECT_EQ(ctx.meta.find<TestValue>(), nullptr);
  }
}

// A leaf that reports size rules.
class RuledLeaf final : public UiWidget {
 public:
  std::vector<SizeRule> rules;
  UiNode node = UiNode::create();
  std::string debug() const override { return "RuledLeaf"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void size_rules(UiContextMeta&, SizeRuleSink& sink) override { sink.rules(this->rules); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override { return UiLayoutInfo{limits.pos, 0, 0}; }
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
};

TEST(UiWidget, MeasureLimitedAppliesOwnRulesFirst) {
  UiContextMeta meta;
  for (bool boxed : {false, true}) {
    auto leaf = std::make_unique<RuledLeaf>();
    // The inset of 4 moves x from 1 to 5 and cuts the width from 20 to 16; the maximum cuts the
    // height from 20 to 3.
    leaf->rules = {{SizeRuleTag::WidthInset, 4}, {SizeRuleTag::HeightMax, 3}};
    UiWidgetBox box(std::move(leaf));
    UiWidget& w = boxed ? static_cast<UiWidget&>(box) : box.held();
    // measure_limited narrows the limits in place, which is why the test checks this variable as
    // well as the result.
    UiLayoutInfo limits{{1, 1}, 20, 20};
    UiLayoutInfo result = w.measure_limited(limits, meta);
    EXPECT_EQ(limits, (UiLayoutInfo{{5, 1}, 16, 3})) << boxed;
    // An empty leaf returns the pos it was given, with no size.
    EXPECT_EQ(result, (UiLayoutInfo{{5, 1}, 0, 0})) << boxed;
  }
}

TEST(UiWidget, PlaceSelfStoresPlacementAndRegistersHitsOnlyForPointerInterest) {
  struct Case {
    uint16_t interest;
    bool hit;
  };
  const Case cases[] = {{0, false},
                        {UiNodeInterest::KEYS, false},
                        {UiNodeInterest::POINTER, true},
                        {UiNodeInterest::HOVER, true},
                        {UiNodeInterest::GESTURES, true},
                        {UiNodeInterest::FILES, true}};
  for (const Case& c : cases) {
    UiContextData ctx(100, 100, 1);
    ctx.meta.place_counter = 42;
    ctx.select_row(kTopLayer, 3);
    RuledLeaf leaf;
    leaf.node.add_interest(c.interest);
    UiWidgetRect place{Rect{0, 0, 50, 50}, Rect{10, 10, 20, 20}};
    leaf.place_wrapper(place, ctx);

    UiNodeCell& cell = leaf.node.cell();
    EXPECT_EQ(cell.layer, -1);
    EXPECT_EQ(cell.row, 3u);
    EXPECT_EQ(cell.placed_stamp, 42);
    EXPECT_EQ(cell.rect, place);
    // The point (15, 15) lies inside both rects of place. Adding 1 keeps the query mask nonzero in
    // the row without interest, so a miss there comes from the node and not from an empty query.
    EXPECT_EQ(static_cast<bool>(ctx.hit_test(15, 15, c.interest | 1)), c.hit) << c.interest;
  }
}

TEST(UiWidget, DefaultNameIsHidden) {
  RuledLeaf leaf;
  EXPECT_EQ(leaf.widget_name(), "widget name hidden in release mode");
}

TEST(UiWidgetDeathTest, EventOrFrameWithoutInterestStopsTheProgram) {
  RuledLeaf leaf;
  UiContext ctx(10, 10, 1);
  std::vector<UiWidget*> none;
  AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })> ancestors(none, 0);
  // The statement runs in a child process, so the abort does not end the test run and leaf and ctx
  // can be used again below.
  EXPECT_DEATH(leaf.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Resized>()}, ancestors, ctx),
               "internal error: entered unreachable code: Widget: widget name hidden in release mode");
  EXPECT_DEATH(leaf.on_animation_frame(1, ancestors, ctx), "entered unreachable code: Widget: ");
}

}  // namespace
}  // namespace kgui
