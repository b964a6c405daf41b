/*
 * Checks the flex container's sizes, positions, size rules and reuse of earlier results, using
 * leaves that record how they were measured, laid out and placed. Most cases are written once for
 * a row and run a second time for a column with the axes swapped. A case goes through prepare,
 * measure and layout in that order, since measure works from rules read in prepare and layout from
 * sizes kept by measure. Random trees then check that children stay inside their containers, and
 * that frames which skip unchanged widgets match frames which visit them all. The last test draws
 * a row and reads pixels back.
 */
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

namespace kgui::flex_container_test {
namespace {

using T = SizeRuleTag;
using testing::RuleCalls;
using testing::RuleLeaf;
using testing::rules_text;
// The cross shrink of a container without children: the smallest shrink is looked for starting
// from this value, so with no child to lower it, it is reported as it stands.
constexpr float kF32Max = std::numeric_limits<float>::max();

// Everything below is written for a row; a column sees the same case with the axes swapped.
SizeRule swapped(SizeRule r) {
  // Rules that name an axis trade it for the other one. Swapping twice gives the rule back, so the
  // same function serves for inputs on their way in and for results on their way out.
  switch (r.tag) {
    case T::WidthExact: r.tag = T::HeightExact; break;
    case T::WidthMin: r.tag = T::HeightMin; break;
    case T::WidthMax: r.tag = T::HeightMax; break;
    case T::HeightExact: r.tag = T::WidthExact; break;
    case T::HeightMin: r.tag = T::WidthMin; break;
    case T::HeightMax: r.tag = T::WidthMax; break;
    case T::WidthInset: r.tag = T::HeightInset; break;
    case T::HeightInset: r.tag = T::WidthInset; break;
    // Exchanges the two low bits of the axis mask: 1 becomes 2, 2 becomes 1, and 3 (both axes)
    // stays 3.
    case T::Shrink: r.axes = ((r.axes & 1) << 1) | ((r.axes & 2) >> 1); break;
    // Rules without an axis, such as the flex weight, mean the same in a row and in a column.
    default: break;
  }
  return r;
}
std::vector<SizeRule> swapped(std::vector<SizeRule> rules) {
  for (SizeRule& r : rules) r = swapped(r);
  return rules;
}
// The position is swapped along with the size; otherwise a case starting at {5, 7} would expect a
// column's children at the wrong origin.
UiLayoutInfo swapped(UiLayoutInfo l) { return UiLayoutInfo{{l.pos.y, l.pos.x}, l.height, l.width}; }
Rect swapped(Rect r) { return Rect{r.top, r.left, r.bottom, r.right}; }
Size swapped(Size s) { return Size{s.height, s.width}; }

// One child as a case describes it, in row terms. With the default natural size the main length is
// unbounded, so the rules and the offered space decide it, while the cross size is 20. That is why
// so many expected heights below are 20.
struct Leaf {
  std::vector<SizeRule> rules;
  // Main, cross.
  Size natural{kUnbounded, 20};
};

// Builds settings with the defaults most cases want, so that a case spells out just what it is
// about. The argument order differs from the field order of FlexSettings: shrinking comes last
// here and first there.
FlexSettings settings(FlexMainSize size, FlexMainAlign align = FlexMainAlign::Start,
                      FlexCrossAlign cross = FlexCrossAlign::Start, float margin = 0, bool no_shrink = false) {
  return FlexSettings{no_shrink, FlexProps{size, align, cross}, margin};
}

// Runs a case for one axis. Test bodies stay in row terms: build, measure and layout swap what
// goes in, and measure, layout, laid and reading back swap what comes out where a column is
// tested. Values taken straight from a leaf or its fields have to go through `o` by hand.
template <class Axis>
class FlexTest : public ::testing::Test {
 protected:
  using Flex = FlexContainerRaw<Axis, ListBox>;
  static constexpr bool kRow = Axis::kHorizontal;

  // Turns row terms into those of the tested axis, and back again, as the swap is its own inverse.
  template <class V>
  static V o(V v) {
    // The return below is not an else branch, so it is compiled for the row as well: a type passed
    // to `o` needs a `swapped` overload even where nothing is swapped.
    if constexpr (kRow) return v;
    return swapped(v);
  }

  // Replaces the container and its leaves. `leaves` keeps plain pointers to widgets the container
  // owns, in child order, so they hold until the next build; take none of them across it.
  void build(FlexSettings s, const std::vector<Leaf>& specs) {
    auto list = std::make_unique<VecChildren<UiWidgetBox>>();
    // The old pointers go before the old container does, which dies when `flex` is assigned below.
    leaves.clear();
    for (const Leaf& spec : specs) {
      auto leaf = std::make_unique<RuleLeaf>(o(spec.rules), o(spec.natural));
      leaves.push_back(leaf.get());
      list->items.push_back(UiWidgetBox(std::move(leaf)));
    }
    typename Flex::Props props{s, ListBox(std::move(list))};
    flex = std::make_unique<Flex>(std::move(props));
    // A pending context change makes prepare forget the last measure, so the reuse tests would see
    // full measures if it were left set.
    ctx.meta.changes = 0;
  }
  void prepare() { flex->prepare_wrapper(ctx); }
  // Needs a prepare first: the container sizes its children by the rules it read there. The
  // swapped limits are held in a variable because `o` returns a temporary.
  UiLayoutInfo measure(UiLayoutInfo limits) {
    UiLayoutInfo l = o(limits);
    return o(flex->measure_limited(l, ctx.meta));
  }
  RectPair layout(Rect rect) {
    RectPair laid = flex->layout_wrapper(o(rect), ctx);
    return RectPair{o(laid.taken), o(laid.painted)};
  }
  // The slot the leaf was given at its latest layout. `laid_at` is empty until a layout has
  // reached the leaf, so call this after layout().
  Rect laid(size_t i) { return o(*leaves[i]->laid_at); }
  // The rules the container would give its own parent. They come from totals computed in prepare,
  // so calling this before prepare would not reflect the children.
  std::vector<SizeRule> reported() {
    RuleCalls sink;
    flex->size_rules(ctx.meta, sink);
    return sink.flat();
  }
  // Counts since build, not since the last call: tests take the value before and after a step and
  // compare the difference.
  int total_measures() {
    int n = 0;
    for (RuleLeaf* l : leaves) n += l->measures;
    return n;
  }

  // A viewport of 800 x 600 at scale 1. Tests change the scale, the change flags and the cycle
  // limit here directly, after build and before the pass that should see them.
  UiContextData ctx{800, 600, 1};
  std::unique_ptr<Flex> flex;
  std::vector<RuleLeaf*> leaves;
};

using Axes2 = ::testing::Types<UiAxisHorizontal, UiAxisVertical>;
// Names the two instances of the suite, so that a failure reads Row or Column instead of a type
// index.
class AxisNames {
 public:
  template <class A>
  static std::string GetName(int) {
    return A::kHorizontal ? "Row" : "Column";
  }
};
TYPED_TEST_SUITE(FlexTest, Axes2, AxisNames);

const std::vector<SizeRule> kExact50 = {{T::WidthExact, 50}};

// One table for sizing, growing, alignment and clipping. `measured` is the container's answer, and
// `laid` is the slot each leaf was handed, after clipping to the rectangle.
TYPED_TEST(FlexTest, MeasuresAndLaysOutChildren) {
  const Leaf exact50{kExact50};
  const Leaf flex1{{{T::FlexWeight, 1}}};
  // At least 150 wide but allowed to give way along the row. In 200 the first keeps 150 and the
  // second, starting at 150, is left with 50.
  const Leaf shrink150{{{T::WidthMin, 150}, {T::Shrink, 1, Axes::HORIZONTAL}}};
  const Leaf natural120{{}, {120, 20}};
  struct Case {
    const char* name;
    FlexSettings s;
    std::vector<Leaf> leaves;
    UiLayoutInfo limits;
    UiLayoutInfo measured;
    std::vector<Rect> laid;
    // The rectangle to lay out in, when not the measured one.
    std::optional<Rect> at = std::nullopt;
  };
  // Some numbers traced: three 50s with two margins of 10 take 170, so End in 300 has 130 free and
  // starts at 5 + 130 = 135. In 300 three growing children are offered 100 each; one stops at 40,
  // and the other two share 260 as 130 each. SpaceAround with 100 free gives two children a share
  // of 50, half of it before the first: 25. At an unbounded limit Max has nothing to fill and
  // gives 30 + 5 + 30 = 65.
  const Case cases[] = {
      {"exact 50s, margin 10, NoSpace",
       settings(FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Start, 10),
       {exact50, exact50, exact50},
       {{5, 7}, 300, 100},
       {{5, 7}, 170, 20},
       {{5, 7, 55, 27}, {65, 7, 115, 27}, {125, 7, 175, 27}}},
      {"exact 50s, margin 10, Max and End",
       settings(FlexMainSize::Max, FlexMainAlign::End, FlexCrossAlign::Start, 10),
       {exact50, exact50, exact50},
       {{5, 7}, 300, 100},
       {{5, 7}, 300, 20},
       {{135, 7, 185, 27}, {195, 7, 245, 27}, {255, 7, 305, 27}}},
      {"flex 1:3 in 400",
       settings(FlexMainSize::Max),
       {flex1, {{{T::FlexWeight, 3}}}},
       {{0, 0}, 400, 100},
       {{0, 0}, 400, 20},
       {{0, 0, 100, 20}, {100, 0, 400, 20}}},
      {"flex 1:1:2 in 400",
       settings(FlexMainSize::Max),
       {flex1, flex1, {{{T::FlexWeight, 2}}}},
       {{0, 0}, 400, 100},
       {{0, 0}, 400, 20},
       {{0, 0, 100, 20}, {100, 0, 200, 20}, {200, 0, 400, 20}}},
      {"a child taking 40 of 100 freezes; the others share the rest",
       settings(FlexMainSize::Max),
       {{{}, {40, 20}}, flex1, flex1},
       {{0, 0}, 300, 100},
       {{0, 0}, 300, 20},
       {{0, 0, 40, 20}, {40, 0, 170, 20}, {170, 0, 300, 20}}},
      {"a child at its maximum freezes there",
       settings(FlexMainSize::Max),
       {{{{T::WidthMax, 60}}}, flex1},
       {{0, 0}, 300, 100},
       {{0, 0}, 300, 20},
       {{0, 0, 60, 20}, {60, 0, 300, 20}}},
      {"a fixed child keeps its natural size and takes it from the free space",
       settings(FlexMainSize::Max, FlexMainAlign::End),
       {{{{T::FlexWeight, 0}}, {70, 20}}, exact50},
       {{0, 0}, 300, 100},
       {{0, 0}, 300, 20},
       {{180, 0, 250, 20}, {250, 0, 300, 20}}},
      {"two shrinkable 150s in 200: the second is clipped",
       settings(FlexMainSize::Max),
       {shrink150, shrink150},
       {{0, 0}, 200, 100},
       {{0, 0}, 200, 20},
       {{0, 0, 150, 20}, {150, 0, 200, 20}}},
      {"SpaceBetween with one child starts it",
       settings(FlexMainSize::Max, FlexMainAlign::SpaceBetween),
       {exact50},
       {{0, 0}, 300, 100},
       {{0, 0}, 300, 20},
       {{0, 0, 50, 20}}},
      {"SpaceBetween with two children",
       settings(FlexMainSize::Max, FlexMainAlign::SpaceBetween),
       {exact50, exact50},
       {{0, 0}, 300, 100},
       {{0, 0}, 300, 20},
       {{0, 0, 50, 20}, {250, 0, 300, 20}}},
      {"SpaceAround puts half a share first",
       settings(FlexMainSize::Max, FlexMainAlign::SpaceAround),
       {exact50, exact50},
       {{0, 0}, 200, 100},
       {{0, 0}, 200, 20},
       {{25, 0, 75, 20}, {125, 0, 175, 20}}},
      {"Center",
       settings(FlexMainSize::Max, FlexMainAlign::Center),
       {exact50, exact50},
       {{0, 0}, 200, 100},
       {{0, 0}, 200, 20},
       {{50, 0, 100, 20}, {100, 0, 150, 20}}},
      {"content-sized at an unbounded limit",
       settings(FlexMainSize::Max, FlexMainAlign::End, FlexCrossAlign::Start, 5),
       {{{{T::WidthExact, 30}}}, {{{T::WidthExact, 30}}}},
       {{0, 0}, kUnbounded, 100},
       {{0, 0}, 65, 20},
       {{0, 0, 30, 20}, {35, 0, 65, 20}}},
      {"ch_no_shrink keeps natural sizes",
       settings(FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Start, 0, true),
       {natural120, natural120},
       {{0, 0}, 100, 100},
       {{0, 0}, 240, 20},
       {{0, 0, 120, 20}, {120, 0, 240, 20}}},
      {"without ch_no_shrink the same children share the space",
       settings(FlexMainSize::Max),
       {natural120, natural120},
       {{0, 0}, 100, 100},
       {{0, 0}, 100, 20},
       {{0, 0, 50, 20}, {50, 0, 100, 20}}},
      {"clipped to the rectangle; a child outside it is empty at its edge",
       settings(FlexMainSize::Max),
       {{{{T::WidthExact, 100}}}, {{{T::WidthExact, 100}}}, {{{T::WidthExact, 100}}}},
       {{0, 0}, 300, 100},
       {{0, 0}, 300, 20},
       {{0, 0, 100, 20}, {100, 0, 150, 20}, {150, 0, 150, 20}},
       Rect{0, 0, 150, 20}},
      {"laid out wider than measured: re-aligned",
       settings(FlexMainSize::Min, FlexMainAlign::Center),
       {{{{T::WidthExact, 20}}}, {{{T::WidthExact, 20}}}},
       {{0, 0}, 100, 100},
       {{0, 0}, 40, 20},
       {{30, 0, 50, 20}, {50, 0, 70, 20}},
       Rect{0, 0, 100, 20}},
      {"within 0.2 of the measured size: positions stand",
       settings(FlexMainSize::Min, FlexMainAlign::Center),
       {{{{T::WidthExact, 20}}}, {{{T::WidthExact, 20}}}},
       {{0, 0}, 100, 100},
       {{0, 0}, 40, 20},
       {{0, 0, 20, 20}, {20, 0, 40, 20}},
       Rect{0, 0, 40.1f, 20}},
      {"laid out elsewhere than measured: shifted",
       settings(FlexMainSize::Max),
       {exact50, exact50},
       {{0, 0}, 100, 100},
       {{0, 0}, 100, 20},
       {{10, 30, 60, 50}, {60, 30, 110, 50}},
       Rect{10, 30, 110, 50}},
      {"cross End",
       settings(FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::End),
       {exact50},
       {{0, 0}, 100, 100},
       {{0, 0}, 100, 20},
       {{0, 30, 50, 50}},
       Rect{0, 0, 100, 50}},
      {"cross Center",
       settings(FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Center),
       {exact50},
       {{0, 0}, 100, 100},
       {{0, 0}, 100, 20},
       {{0, 15, 50, 35}},
       Rect{0, 0, 100, 50}},
      {"a child taller than the rectangle is cut to it",
       settings(FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Center),
       {{kExact50, {50, 80}}},
       {{0, 0}, 100, 100},
       {{0, 0}, 100, 80},
       {{0, 0, 50, 50}},
       Rect{0, 0, 100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->build(c.s, c.leaves);
    this->prepare();
    const UiLayoutInfo measured = this->measure(c.limits);
    EXPECT_EQ(measured, c.measured);
    // Without `at` the container is laid out exactly where it was measured. With it the rectangle
    // differs: measured 40 wide and laid out in 100, Center has 60 free and starts at 30, while
    // 40.1 is close enough to keep the positions. Cut to 150, a child at 200 becomes an empty slot
    // at 150.
    const Rect at = c.at.value_or(rect_of(measured));
    const RectPair laid = this->layout(at);
    // The container takes the whole rectangle it is given, whether or not its children fill it.
    EXPECT_EQ(laid.taken, at);
    for (size_t i = 0; i < c.laid.size(); ++i) EXPECT_EQ(this->laid(i), c.laid[i]) << "child " << i;
  }
}

// With no children there is no content to size by: Max fills a bounded limit, and the other cases
// end at zero. The cross size is zero in all four.
TYPED_TEST(FlexTest, AnEmptyContainer) {
  struct Case {
    FlexMainSize size;
    float limit;
    float main;
  };
  const Case cases[] = {{FlexMainSize::Min, 300, 0},
                        {FlexMainSize::Max, 300, 300},
                        {FlexMainSize::Max, kUnbounded, 0},
                        {FlexMainSize::NoSpace, 300, 0}};
  for (const Case& c : cases) {
    this->build(settings(c.size), {});
    this->prepare();
    // The answer keeps the position of the limits, {3, 4}, rather than starting at the origin.
    EXPECT_EQ(this->measure({{3, 4}, c.limit, 100}), (UiLayoutInfo{{3, 4}, c.main, 0})) << int(c.size);
    EXPECT_EQ(this->flex->st.cross_shrink, kF32Max);
    EXPECT_EQ(this->flex->st.main_lmt, (LayoutDimLimit{0, 0}));
    EXPECT_EQ(this->flex->st.cross_lmt, (LayoutDimLimit{0, 0}));
    const Rect r{3, 4, 3 + c.main, 4};
    // No child can extend the painted area, so both rectangles equal the one passed in, though its
    // height is zero.
    EXPECT_EQ(this->layout(r), (RectPair{r, r}));
  }
}

// What a container tells its parent depends on its main size setting and on which children may
// shrink on which axis. The order of the rules is checked too, since the lists are compared
// element by element.
TYPED_TEST(FlexTest, ReportsItsRangesWidthFirstAndTheShrinkAcrossLast) {
  const Leaf exact50{kExact50};
  // Children of 150 at least, shrinkable along the row, across it, or both.
  auto shrinkable = [](uint32_t axes, float value = 1) {
    return Leaf{{{T::WidthMin, 150}, {T::Shrink, value, axes}}};
  };
  // `main` and `cross` are rules along and across the container, in row terms. `shrink` is left
  // empty where the container must report no shrink across.
  struct Case {
    const char* name;
    FlexSettings s;
    std::vector<Leaf> leaves;
    std::vector<SizeRule> main;
    std::vector<SizeRule> cross;
    std::optional<SizeRule> shrink;
  };
  // Three 50s with margins of 10 give 170: an exact size for NoSpace, a minimum for Max, and a
  // mere maximum with ch_no_shrink. Across, the smallest shrink wins, so 2 and 0.5 report 0.5, and
  // one child that cannot shrink brings it to nothing. Cross ranges 5 to 30 and 8 to 12 combine
  // into 8 to 30, the largest minimum and the largest maximum.
  const Case cases[] = {
      {"empty",
       settings(FlexMainSize::Max),
       {},
       {{T::WidthMin, 0}},
       {{T::HeightExact, 0}},
       SizeRule{T::Shrink, kF32Max, Axes::VERTICAL}},
      {"exact 50s, NoSpace",
       settings(FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Start, 10),
       {exact50, exact50, exact50},
       {{T::WidthExact, 170}},
       {{T::HeightMin, 0}}},
      {"exact 50s, Max",
       settings(FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Start, 10),
       {exact50, exact50, exact50},
       {{T::WidthMin, 170}},
       {{T::HeightMin, 0}}},
      {"ch_no_shrink reports no main minimum",
       settings(FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Start, 10, true),
       {exact50, exact50, exact50},
       {{T::WidthMin, 0}, {T::WidthMax, 170}},
       {{T::HeightMin, 0}}},
      {"children shrinkable along: no main minimum and nothing to shrink across",
       settings(FlexMainSize::Max),
       {shrinkable(Axes::HORIZONTAL), shrinkable(Axes::HORIZONTAL)},
       {{T::WidthMin, 0}},
       {{T::HeightMin, 0}}},
      {"children shrinkable across: their main minimums and their shrink across",
       settings(FlexMainSize::Max),
       {shrinkable(Axes::VERTICAL), shrinkable(Axes::VERTICAL)},
       {{T::WidthMin, 300}},
       {{T::HeightMin, 0}},
       SizeRule{T::Shrink, 1, Axes::VERTICAL}},
      {"children shrinkable both ways: no main minimum, their shrink across",
       settings(FlexMainSize::Max),
       {shrinkable(Axes::BOTH), shrinkable(Axes::BOTH)},
       {{T::WidthMin, 0}},
       {{T::HeightMin, 0}},
       SizeRule{T::Shrink, 1, Axes::VERTICAL}},
      {"the smallest shrink across; the child fixed along keeps its main minimum",
       settings(FlexMainSize::Max),
       {shrinkable(Axes::BOTH, 2), shrinkable(Axes::VERTICAL, 0.5f)},
       {{T::WidthMin, 150}},
       {{T::HeightMin, 0}},
       SizeRule{T::Shrink, 0.5f, Axes::VERTICAL}},
      {"one child not shrinkable across: nothing to shrink across",
       settings(FlexMainSize::Max),
       {shrinkable(Axes::BOTH), exact50},
       {{T::WidthMin, 50}},
       {{T::HeightMin, 0}}},
      {"the largest cross range",
       settings(FlexMainSize::Min),
       {{{{T::WidthExact, 10}, {T::HeightMin, 5}, {T::HeightMax, 30}}},
        {{{T::WidthExact, 10}, {T::HeightMin, 8}, {T::HeightMax, 12}}}},
       {{T::WidthExact, 20}},
       {{T::HeightMin, 8}, {T::HeightMax, 30}}},
      {"reserved and offset rules are ignored",
       settings(FlexMainSize::Min),
       {{{{T::Reserved, 1}, {T::WidthInset, 10}, {T::HeightInset, 10}, {T::WidthExact, 20}, {T::HeightExact, 5}}}},
       {{T::WidthExact, 20}},
       {{T::HeightExact, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->build(c.s, c.leaves);
    this->prepare();
    // Width rules are reported before height rules on both axes. For a column the width is the
    // cross axis, so its swapped cross rules lead and the main ones follow.
    std::vector<SizeRule> expected = TestFixture::kRow ? c.main : swapped(c.cross);
    // The two arms differ in kind, a stored vector and a temporary, so the conditional makes a
    // temporary vector; the loop keeps it alive until it ends.
    for (const SizeRule& r : TestFixture::kRow ? c.cross : swapped(c.main)) expected.push_back(r);
    if (c.shrink) expected.push_back(TestFixture::o(*c.shrink));
    EXPECT_EQ(this->reported(), expected) << rules_text(this->reported()) << " vs " << rules_text(expected);
  }
}

// A column of wrapping texts in a row: the texts may be narrowed, so the row may narrow the column to fit the
// width it is given instead of taking the texts' widest line.
TYPED_TEST(FlexTest, AContainerOfChildrenShrinkableAcrossFitsItsParent) {
  using Inner = FlexContainerRaw<std::conditional_t<TestFixture::kRow, UiAxisVertical, UiAxisHorizontal>, ListBox>;
  // The text is at least 150 wide and may shrink across the inner container, which is along the
  // outer one. The outer limit of 100 is below that minimum, so the result shows whether the
  // shrink was passed up.
  auto leaf = std::make_unique<RuleLeaf>(TestFixture::o(std::vector<SizeRule>{{T::WidthMin, 150},
                                                                               {T::Shrink, 1, Axes::HORIZONTAL}}),
                                         TestFixture::o(Size{kUnbounded, 20}));
  // Taken before the leaf moves into the list. The leaf itself stays where it is on the heap, so
  // the reference holds while the outer container lives.
  RuleLeaf& text = *leaf;
  auto inner_children = std::make_unique<VecChildren<UiWidgetBox>>();
  inner_children->items.push_back(UiWidgetBox(std::move(leaf)));
  auto outer_children = std::make_unique<VecChildren<UiWidgetBox>>();
  outer_children->items.push_back(UiWidgetBox::make<Inner>(
      typename Inner::Props{settings(FlexMainSize::NoSpace), ListBox(std::move(inner_children))}));
  // Assembled by hand because build makes leaves alone. `leaves` stays empty here, so laid() and
  // total_measures() are of no use in this test.
  this->flex = std::make_unique<typename TestFixture::Flex>(
      typename TestFixture::Flex::Props{settings(FlexMainSize::Max), ListBox(std::move(outer_children))});
  this->ctx.meta.changes = 0;

  this->prepare();
  const UiLayoutInfo measured = this->measure({{0, 0}, 100, 50});
  // The inner container gives up 50 of its 150 to fit, instead of sticking out of the 100 it was
  // given.
  EXPECT_EQ(measured, (UiLayoutInfo{{0, 0}, 100, 20}));
  this->layout(rect_of(measured));
  EXPECT_EQ(TestFixture::o(*text.laid_at), (Rect{0, 0, 100, 20}));
}

TYPED_TEST(FlexTest, TheFreezeToleranceIsInDevicePixels) {
  struct Case {
    float scale;
    float natural;
    float first;
  };
  // 0.15 units short: 0.15 device pixels at scale 1 (kept growing), 0.3 at scale 2 (frozen).
  const Case cases[] = {{1, 99.85f, 100}, {2, 99.85f, 99.85f}};
  // Two growing children are offered 100 each of 200. The first answers 99.85; if that counts as
  // short it freezes there, otherwise it ends with the full 100. The two cases put the threshold
  // between 0.15 and 0.3 device pixels.
  for (const Case& c : cases) {
    this->build(settings(FlexMainSize::Max), {{{}, {c.natural, 20}}, {{}}});
    // Set after build and before prepare, so that the whole pass runs at one scale.
    this->ctx.meta.scale = c.scale;
    this->prepare();
    this->measure({{0, 0}, 200, 100});
    this->layout({0, 0, 200, 20});
    const Rect first = this->laid(0);
    EXPECT_FLOAT_EQ(first.right - first.left, c.first) << c.scale;
  }
  this->ctx.meta.scale = 1;
}

TYPED_TEST(FlexTest, StretchMeasuresChildrenAgainAtTheFullCrossSize) {
  this->build(settings(FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Stretch), {{kExact50}, {kExact50}});
  this->prepare();
  // Measuring does not stretch: the answer is the children's 20, not the 100 available. The
  // stretch waits for layout, where the final cross size is known.
  EXPECT_EQ(this->measure({{0, 0}, 100, 100}), (UiLayoutInfo{{0, 0}, 100, 20}));
  // Taken after measure, which may itself ask a child more than once; the check below is about
  // layout alone.
  const int before = this->leaves[0]->measures;
  this->layout({0, 0, 100, 60});
  EXPECT_EQ(this->laid(0), (Rect{0, 0, 50, 60}));
  EXPECT_EQ(this->laid(1), (Rect{50, 0, 100, 60}));
  EXPECT_EQ(this->leaves[0]->measures, before + 1);
  // The extra measure holds the main size at the 50 already settled and changes just the cross
  // size, to the rectangle's 60.
  EXPECT_EQ(TestFixture::o(this->leaves[0]->last_limits), (UiLayoutInfo{{0, 0}, 50, 60}));
}

// Both axes of the limits move by the same amount: 0 and 0.1 lie within the tolerance and 0.3 does
// not.
TYPED_TEST(FlexTest, ASecondMeasureWithinTwoTenthsReusesTheFirst) {
  struct Case {
    float moved;
    bool reused;
  };
  for (const Case c : {Case{0, true}, Case{0.1f, true}, Case{0.3f, false}}) {
    this->build(settings(FlexMainSize::Max), {{{{T::FlexWeight, 1}}}, {{{T::FlexWeight, 3}}}});
    this->prepare();
    this->measure({{0, 0}, 400, 100});
    // A second frame prepares again. The children's rules are the same, so the last measure
    // survives and can be reused.
    this->prepare();
    const int before = this->total_measures();
    const UiLayoutInfo again = this->measure({{1, 2}, 400 + c.moved, 100 + c.moved});
    // The reuse path measures each child once at its kept limits; a full measure more often.
    EXPECT_EQ(this->total_measures() - before == 2, c.reused) << c.moved;
    // The kept size is returned at the new position: reuse does not depend on where the container
    // is.
    EXPECT_EQ(again.pos, (Offset{1, 2}));
    // A reused result is still 400 x 20, even for a limit of 400.1. With 0.3 the width follows to
    // 400.3 and the height stays at the content's 20, so the sum is 420.3.
    EXPECT_NEAR(again.width + again.height, c.reused ? 420 : 420 + c.moved, 1e-3) << c.moved;
  }
}

// Goes through three things that make prepare drop the kept measure: changed rules, a context
// change and a layout request on the node. Between them it measures again, so that there is
// something to drop.
TYPED_TEST(FlexTest, ChangesForgetTheLastMeasure) {
  this->build(settings(FlexMainSize::Max), {{{{T::FlexWeight, 1}}}, {{{T::FlexWeight, 3}}}});
  this->prepare();
  this->measure({{0, 0}, 400, 100});
  // A child's new rules are read at the next prepare.
  this->leaves[1]->rules = TestFixture::o(std::vector<SizeRule>{{T::FlexWeight, 1}});
  this->prepare();
  // It is prepare that forgets, before a measure is asked for. Otherwise the old 1:3 split would
  // come back at the same limits.
  EXPECT_FALSE(this->flex->st.last_lay_info.has_value());
  this->measure({{0, 0}, 400, 100});
  this->layout({0, 0, 400, 20});
  // With weights now 1:1 the second child starts at 200; a stale result would put it at 100.
  EXPECT_EQ(this->laid(1), (Rect{200, 0, 400, 20}));
  // A context change, or a relayout asked on the node, does too.
  this->ctx.meta.changes = kChangedScale;
  this->prepare();
  EXPECT_FALSE(this->flex->st.last_lay_info.has_value());
  // Cleared so that the next prepare has no reason left to forget, which the check after it
  // confirms before the last trigger is tried.
  this->ctx.meta.changes = 0;
  this->measure({{0, 0}, 400, 100});
  this->prepare();
  EXPECT_TRUE(this->flex->st.last_lay_info.has_value());
  // The bit is set directly, without a status pass, to test prepare's answer to the mark by
  // itself.
  this->flex->node.cell().status.fetch_or(UiNodeStatus::LAYOUT_NOW);
  this->prepare();
  EXPECT_FALSE(this->flex->st.last_lay_info.has_value());
}

TYPED_TEST(FlexTest, PaintedRectangleHoldsEveryChildsPaint) {
  this->build(settings(FlexMainSize::Max), {{kExact50}, {kExact50}});
  // The second child's slot is {50, 0, 100, 20}. Painting 4 past each side makes it {46, -4, 104,
  // 24}, and joined with the first child's slot that gives the rectangle expected below.
  this->leaves[1]->overflow = 4;
  this->prepare();
  this->measure({{0, 0}, 100, 100});
  const RectPair laid = this->layout({0, 0, 100, 20});
  EXPECT_EQ(laid.painted, (Rect{0, -4, 104, 24}));
}

TYPED_TEST(FlexTest, TheGrowLoopStopsAtTheCycleLimit) {
  // Every pass freezes one child at its maximum, freeing space for the rest; a limit of 1 stops after one.
  this->build(settings(FlexMainSize::Max), {{{{T::WidthMax, 10}}}, {{{T::WidthMax, 20}}}, {{{T::WidthMax, 200}}}});
  // One round offers 100 to each child. The 90 and 80 that the first two do not take come back too
  // late to be handed out again, so the third stays at 100 though its maximum is 200.
  this->ctx.meta.layout_cycle_limit = 1;
  this->prepare();
  this->measure({{0, 0}, 300, 100});
  this->layout({0, 0, 300, 20});
  // One pass offered 100 each: two froze at 10 and 20, the third keeps growing by the last share.
  EXPECT_EQ(this->laid(0), (Rect{0, 0, 10, 20}));
  EXPECT_EQ(this->laid(1), (Rect{10, 0, 30, 20}));
  EXPECT_EQ(this->laid(2), (Rect{30, 0, 130, 20}));
  this->ctx.meta.layout_cycle_limit = 8;
}

TYPED_TEST(FlexTest, AChildMeasuredPastItsMaximumTakesOnlyItsMaximum) {
  // The first child measures at least 150 whatever it is offered but may be at most 60: the space it did not
  // take goes to the second child, so the row is filled. Shrinkable, it is sized while growing; otherwise as
  // minimum content.
  for (bool shrinkable : {true, false}) {
    // Shrinkable or not, the child must end in the same slot, though the container sizes it at a
    // different step in each case.
    std::vector<SizeRule> rules = {{T::WidthMax, 60}};
    if (shrinkable) rules.push_back({T::Shrink, 1, Axes::HORIZONTAL});
    this->build(settings(FlexMainSize::Max), {{rules}, {{{T::FlexWeight, 1}}}});
    // Set after build, which carries just rules and natural size. The leaf now answers 150 even
    // when offered less, contradicting its own maximum of 60.
    this->leaves[0]->floor = TestFixture::o(Size{150, 0});
    this->prepare();
    this->measure({{0, 0}, 200, 100});
    this->layout({0, 0, 200, 20});
    EXPECT_EQ(this->laid(0), (Rect{0, 0, 60, 20})) << shrinkable;
    // The second child gets 200 - 60 = 140. Counting the 150 the first one answered would leave it
    // 50 and a hole in the row.
    EXPECT_EQ(this->laid(1), (Rect{60, 0, 200, 20})) << shrinkable;
  }
}

TEST(FlexMainAxisOffsets, SpacingAndStart) {
  struct Case {
    FlexMainAlign align;
    size_t n;
    float gap, start;
  };
  // With margin 5 and 100 free, SpaceAround for two has a share of 50: gap 55, start 25.
  // SpaceBetween divides by the gaps, so three children give 100 / 2 + 5 = 55. No children, or one
  // child with no gap, divide by one instead of zero and give 105.
  const Case cases[] = {{FlexMainAlign::Start, 2, 5, 0},          {FlexMainAlign::Center, 2, 5, 50},
                        {FlexMainAlign::End, 2, 5, 100},          {FlexMainAlign::SpaceAround, 2, 55, 25},
                        {FlexMainAlign::SpaceAround, 0, 105, 50}, {FlexMainAlign::SpaceBetween, 3, 55, 0},
                        {FlexMainAlign::SpaceBetween, 1, 105, 0}};
  for (const Case& c : cases) {
    const FlexMainOffsets got = flex_main_axis_offsets(c.align, c.n, 5, 100);
    EXPECT_EQ(got.gap, c.gap) << int(c.align) << " " << c.n;
    EXPECT_EQ(got.start, c.start) << int(c.align) << " " << c.n;
  }
}

// The pair form keeps its first child apart from the vector of the rest. Sizing, layout and
// placing have to reach both parts in order, as with a plain list.
TEST(FlexContainer, APairListBehavesAsAList) {
  UiContextData ctx(800, 600, 1);
  auto a = std::make_unique<RuleLeaf>(std::vector<SizeRule>{{T::FlexWeight, 1}}, Size{kUnbounded, 10});
  auto b = std::make_unique<RuleLeaf>(std::vector<SizeRule>{{T::FlexWeight, 3}}, Size{kUnbounded, 10});
  RuleLeaf& first = *a;
  RuleLeaf& second = *b;
  UiWidgetListPair<UiWidgetBox> kids{UiWidgetBox(std::move(a))};
  // Added before the pair moves into the row, so the first prepare already sees two children.
  kids.rest.items.push_back(UiWidgetBox(std::move(b)));
  FlexRowPair row(FlexRowPair::Props{settings(FlexMainSize::Max), std::move(kids)});
  EXPECT_EQ(row.flex_axis(), 1);
  ctx.meta.changes = 0;
  row.prepare_wrapper(ctx);
  UiLayoutInfo limits{{0, 0}, 400, 50};
  EXPECT_EQ(row.measure_limited(limits, ctx.meta), (UiLayoutInfo{{0, 0}, 400, 10}));
  const RectPair laid = row.layout_wrapper(Rect{0, 0, 400, 10}, ctx);
  row.place_wrapper(placement_of(laid), ctx);
  // Weights 1:3 in 400 give 100 and 300. The first leaf sits in the pair itself and the second in
  // `rest`.
  EXPECT_EQ(first.placed_at->reactive, (Rect{0, 0, 100, 10}));
  EXPECT_EQ(second.placed_at->reactive, (Rect{100, 0, 400, 10}));
  EXPECT_EQ(row.node.cell().rect.reactive, (Rect{0, 0, 400, 10}));
}

// Random trees of rows, columns and boxes over leaves with random rules.
class RandomTree {
 public:
  // Random choices are drawn from this one generator, so two trees made from the same seed match
  // widget for widget. The comparison of two trees by leaf index rests on that: a draw from
  // elsewhere would break it.
  explicit RandomTree(uint32_t seed) : rng_(seed) {}

  // Plain pointers into a widget of the tree, valid while the root box lives.
  struct FlexSeen {
    FlexContainerState* st;
    const UiNode* node;
    UiWidgetList* children;
  };
  struct LeafSeen {
    RuleLeaf* leaf;
    // The flex container the leaf sits in directly, or null.
    const UiNode* flex_parent;
  };
  std::vector<FlexSeen> flexes;
  std::vector<LeafSeen> leaves;

  UiWidgetBox flex(int depth) {
    // The casts turn draws from 0 up to the number of values less one into enum values, so a new
    // enum value needs a larger count here to be drawn.
    FlexSettings s{chance(0.2f), FlexProps{FlexMainSize(pick(3)), FlexMainAlign(pick(5)), FlexCrossAlign(pick(4))},
                   chance(0.5f) ? 0.0f : uniform(0, 10)};
    auto list = std::make_unique<VecChildren<UiWidgetBox>>();
    const bool row = chance(0.5f);
    UiWidgetBox box;
    FlexContainerState* st;
    const UiNode* node;
    // The two container types share no base with `st` and `node`, so each branch takes the
    // addresses itself, before the widget moves into the box. The widget stays in place on the
    // heap.
    if (row) {
      auto w = std::make_unique<FlexRow>(FlexRow::Props{s, ListBox(std::move(list))});
      st = &w->st;
      node = &w->node;
      box = UiWidgetBox(std::move(w));
    } else {
      auto w = std::make_unique<FlexColumn>(FlexColumn::Props{s, ListBox(std::move(list))});
      st = &w->st;
      node = &w->node;
      box = UiWidgetBox(std::move(w));
    }
    // The list is still empty here. Children are added afterwards because a leaf records its
    // parent's node, which exists only once the container does. The cast is right because the list
    // was made as this type above.
    auto& kids = static_cast<VecChildren<UiWidgetBox>&>(*static_cast<ListBox&>(box.children()).list);
    // Recorded before the children are made, so a container comes before the containers under it.
    flexes.push_back({st, node, &box.children()});
    const int n = depth > 0 ? 1 + pick(5) : pick(3);
    for (int i = 0; i < n; ++i) kids.items.push_back(any(depth - 1, node));
    return box;
  }

 private:
  UiWidgetBox any(int depth, const UiNode* parent) {
    // At depth zero a leaf is forced, which ends the recursion. Above that four of the ten kinds
    // are flex containers, so trees nest them often.
    const int kind = depth <= 0 ? 0 : pick(10);
    switch (kind) {
      case 1:
      case 2:
      case 8:
      case 9: return flex(depth);
      case 3:
        // Children of the single-slot boxes get a null parent: the box, not a flex container,
        // decides their slot, so the containment check leaves such leaves out.
        return UiWidgetBox::make<FlexedBox>(FlexedBoxProps{
            uniform(0, 3),
            chance(0.5f) ? std::optional<FlexedBoxShrink>(FlexedBoxShrink{uint8_t(1 + pick(3)), uniform(0, 2)})
                         : std::nullopt,
            any(depth - 1, nullptr)});
      case 4:
        return UiWidgetBox::make<Expand>(
            ExpandProps{uint8_t(pick(4)), uint8_t(pick(4)), uniform(0, 3), any(depth - 1, nullptr)});
      case 5: return UiWidgetBox::make<Center>(CenterProps{uint8_t(pick(4)), any(depth - 1, nullptr)});
      case 6: return UiWidgetBox::make<LimitedBoxRaw>(LimitedBoxRawProps{random_limits(), any(depth - 1, nullptr)});
      case 7: return UiWidgetBox::make<LayOver>(LayOverProps{any(depth - 1, nullptr), any(depth - 1, nullptr)});
      default: return leaf(parent);
    }
  }

  UiWidgetBox leaf(const UiNode* parent) {
    static constexpr T kinds[] = {T::FlexWeight, T::Shrink,      T::WidthExact, T::WidthMin,
                                  T::WidthMax,   T::HeightExact, T::HeightMin,  T::HeightMax};
    std::vector<SizeRule> rules;
    // Up to three rules, drawn independently: they may repeat or contradict each other, such as a
    // minimum above a maximum, and the layout must still hold.
    for (int i = pick(4); i > 0; --i) {
      const T tag = kinds[pick(8)];
      // Weights stay below 3 and other values below 200. The axis mask is 1 to 3 for a shrink, so
      // it names at least one axis, and 0 for the rest.
      rules.push_back(
          {tag, tag == T::FlexWeight ? uniform(0, 3) : uniform(0, 200), tag == T::Shrink ? uint32_t(1 + pick(3)) : 0u});
    }
    auto l = std::make_unique<RuleLeaf>(std::move(rules),
                                        Size{chance(0.3f) ? kUnbounded : uniform(0, 300), uniform(0, 100)});
    // One leaf in five answers no less than its floor even when offered less, which puts the
    // clipping to work.
    if (chance(0.2f)) l->floor = Size{uniform(0, 80), uniform(0, 40)};
    leaves.push_back({l.get(), parent});
    return UiWidgetBox(std::move(l));
  }

  UiBoxLimits random_limits() {
    // Draws an exact size, a bounded range or a minimum without a maximum. The maximum is built on
    // the minimum, so a range is never inverted.
    auto range = [&] {
      const float a = uniform(0, 150);
      switch (pick(3)) {
        case 0: return LayoutDimLimit{a, a};
        case 1: return LayoutDimLimit{a, a + uniform(0, 150)};
        default: return LayoutDimLimit{a, kUnbounded};
      }
    };
    return UiBoxLimits{range(), range()};
  }

  // The distribution includes both ends, hence n - 1; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(float p) { return std::bernoulli_distribution(p)(rng_); }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

  std::mt19937 rng_;
};

bool sane(float v) { return !std::isnan(v) && v >= 0; }
bool inside(const Rect& r, const Rect& bounds) {
  // No tolerance is given: clipping sets an edge to the bound itself, so the comparison can be
  // exact. An empty slot at the edge passes, a rectangle with its sides reversed does not.
  return r.left >= bounds.left && r.right <= bounds.right && r.top >= bounds.top && r.bottom <= bounds.bottom &&
         r.left <= r.right && r.top <= r.bottom;
}

TEST(FlexProperties, RandomTreesStayInsideTheirSlotsAndReuseUnchangedMeasures) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    RandomTree gen(seed);
    UiWidgetBox root = gen.flex(5);
    UiContextData ctx(800, 600, 1);
    ctx.meta.changes = 0;
    // A generator apart from the tree's, so the limits do not depend on how many draws the tree
    // took.
    std::mt19937 rng(seed);
    const UiLayoutInfo limits{{std::uniform_real_distribution<float>(-50, 50)(rng), 3},
                              std::uniform_real_distribution<float>(0, 1000)(rng),
                              std::uniform_real_distribution<float>(0, 1000)(rng)};

    root.prepare_wrapper(ctx);
    UiLayoutInfo l = limits;
    const UiLayoutInfo measured = root.measure_limited(l, ctx.meta);
    ASSERT_TRUE(sane(measured.width) && sane(measured.height)) << measured.width << " x " << measured.height;
    const RectPair laid = root.layout_wrapper(rect_of(measured), ctx);
    root.place_wrapper(placement_of(laid), ctx);

    for (const auto& f : gen.flexes) {
      if (!f.st->last_lay_info) continue;  // under a box that sizes it only when placed, or never measured
      const UiLayoutInfo& r = f.st->last_lay_info->result;
      ASSERT_TRUE(sane(r.width) && sane(r.height)) << r.width << " x " << r.height;
      // A container that was not placed has no current rectangle to compare its children with.
      if (!f.node->cell().placed_stamp) continue;
      const Rect bounds = f.node->cell().rect.reactive;
      for (size_t i = 0; i < f.st->child_lays.size(); ++i) {
        const Rect& child = f.st->child_lays[i].ui_rects.taken;
        ASSERT_TRUE(inside(child, bounds)) << "child " << i;
      }
    }
    for (const auto& leaf : gen.leaves) {
      // Skips leaves sized by another kind of box, leaves no layout reached and leaves whose
      // container was not placed.
      if (!leaf.flex_parent || !leaf.leaf->laid_at || !leaf.flex_parent->cell().placed_stamp) continue;
      ASSERT_TRUE(inside(*leaf.leaf->laid_at, leaf.flex_parent->cell().rect.reactive));
    }

    // A second frame with nothing changed: every container measured in the first one reuses its result.
    constexpr Offset kUntouched{-12345, -12345};
    // Noted before the second frame, because a container without a kept result has nothing to
    // reuse and is left out of the check.
    std::vector<bool> measured_before;
    for (const auto& f : gen.flexes) {
      measured_before.push_back(f.st->last_lay_info.has_value());
      // A full measure writes `top_left`, while a reused one leaves it alone. This value is far
      // from the limits' origin, so finding it intact afterwards shows that the full path was not
      // taken.
      f.st->top_left = kUntouched;
    }
    root.prepare_wrapper(ctx);
    // Set again so that the second measure starts from the same limits, whatever the first call
    // did with its argument.
    l = limits;
    EXPECT_EQ(root.measure_limited(l, ctx.meta), measured);
    for (size_t k = 0; k < gen.flexes.size(); ++k) {
      if (measured_before[k]) {
        EXPECT_EQ(gen.flexes[k].st->top_left, kUntouched) << "container " << k;
      }
    }
  }
}

// A window's frame over `root`: the status pass that links the tree and turns its requests into LAYOUT_NOW,
// the passes from prepare to place, and the clearing of the layout marks after them.
RectPair linked_frame(UiWidget& root, UiContext& ctx, UiLayoutInfo limits) {
  // Comes first: a leaf's mark means nothing to the passes below until this has turned it into a
  // layout request.
  StatusManager::run_status_pass(root, uint8_t{0x7F}, false, ctx);
  // With a context change pending no child counts as unchanged, and the tests of skipped widgets
  // would see every one visited.
  ctx.meta.changes = 0;
  root.prepare_wrapper(ctx);
  const UiLayoutInfo size = root.measure_limited(limits, ctx.meta);
  const RectPair laid = root.layout_wrapper(rect_of(size), ctx);
  root.place_wrapper(placement_of(laid), ctx);
  // Left in place, the marks would make the next frame treat the same widgets as asking again, and
  // their kept measures would be dropped.
  StatusManager::replace_bits(root, UiNodeStatus::LAYOUT_NOW, 0);
  return laid;
}

// Frames of random trees where one leaf changes its rules and asks for layout: each lays the tree out exactly
// as a frame that visits every widget does (the second tree's root asks for layout itself, so that nothing
// under it is taken as unchanged).
TEST(FlexProperties, AChangedLeafLaysOutAsAFrameThatVisitsEveryWidget) {
  // Made before the trees and so destroyed after them: it has to be there while nodes are being
  // marked.
  testing::FakeAppEventSink sink;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    // The same seed gives the same tree twice, so leaf k of one is the counterpart of leaf k of
    // the other.
    RandomTree visited(seed), skipping(seed);
    UiWidgetBox all_root = visited.flex(5);
    UiWidgetBox root = skipping.flex(5);
    if (skipping.leaves.empty()) continue;
    UiContext all_ctx(800, 600, 1), ctx(800, 600, 1);
    std::mt19937 rng(seed);
    const UiLayoutInfo limits{{3, 3},
                              std::uniform_real_distribution<float>(0, 1000)(rng),
                              std::uniform_real_distribution<float>(0, 1000)(rng)};
    linked_frame(all_root, all_ctx, limits);
    linked_frame(root, ctx, limits);
    // Three changes in a row, so later frames start from results kept by earlier ones, where
    // something stale would show. Rounds 0 and 2 set a minimum height, round 1 an exact width.
    for (int change = 0; change < 3; ++change) {
      const size_t k = std::uniform_int_distribution<size_t>(0, skipping.leaves.size() - 1)(rng);
      const std::vector<SizeRule> rules = {
          {change % 2 ? T::WidthExact : T::HeightMin, std::uniform_real_distribution<float>(0, 200)(rng)}};
      for (RandomTree* tree : {&visited, &skipping}) {
        RuleLeaf& leaf = *tree->leaves[k].leaf;
        leaf.rules = rules;
        leaf.node.mark_dirty(false);
      }
      // Marks the root of the reference tree alone. This is the sole difference between the two
      // frames compared below.
      all_root.ui_node().mark_dirty(false);
      EXPECT_EQ(linked_frame(root, ctx, limits), linked_frame(all_root, all_ctx, limits));
      for (size_t i = 0; i < skipping.leaves.size(); ++i) {
        // A skipped leaf still holds the slot of an earlier frame, so equality proves that
        // skipping it was right. Leaves that no layout reached are empty in both trees.
        ASSERT_EQ(skipping.leaves[i].leaf->laid_at, visited.leaves[i].leaf->laid_at) << "leaf " << i;
        ASSERT_EQ(skipping.leaves[i].leaf->placed_at, visited.leaves[i].leaf->placed_at) << "leaf " << i;
      }
    }
  }
}

// A column of three rows of four leaves 10 high: a 10-wide one, then three sharing the rest of the row.
class RowsOfLeaves : public ::testing::Test {
 protected:
  // At 400 wide a row has 390 left after its fixed leaf, 130 for each of the other three, so
  // leaves start at 0, 10, 140 and 270. The rows lie at heights 0, 10 and 20. The first frame runs
  // here, so each test begins with kept results.
  RowsOfLeaves() {
    auto rows = std::make_unique<VecChildren<UiWidgetBox>>();
    for (int r = 0; r < 3; ++r) {
      auto list = std::make_unique<VecChildren<UiWidgetBox>>();
      leaves.emplace_back();
      for (int i = 0; i < 4; ++i) {
        auto leaf =
            std::make_unique<RuleLeaf>(i == 0 ? std::vector<SizeRule>{{T::WidthExact, 10}, {T::HeightExact, 10}}
                                              : std::vector<SizeRule>{{T::FlexWeight, 1}, {T::HeightExact, 10}});
        leaves.back().push_back(leaf.get());
        list->items.push_back(UiWidgetBox(std::move(leaf)));
      }
      auto row = std::make_unique<FlexRow>(FlexRow::Props{settings(FlexMainSize::Max), ListBox(std::move(list))});
      // Taken before the row moves into its box; the node is part of the row, which stays in place
      // on the heap.
      row_nodes.push_back(&row->node);
      rows->items.push_back(UiWidgetBox(std::move(row)));
    }
    column = std::make_unique<FlexColumn>(FlexColumn::Props{
        settings(FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Stretch), ListBox(std::move(rows))});
    frame();
  }
  // The limits are the same in every frame: other limits would force a full measure and hide what
  // the marks alone cause.
  void frame() { linked_frame(*column, ctx, UiLayoutInfo{{0, 0}, 400, 300}); }
  // Clears what the leaves recorded, not what the containers keep, so the next frame can still
  // skip. Afterwards a set `laid_at` means a layout since this call.
  void forget_visits() {
    for (auto& row : leaves) {
      for (RuleLeaf* leaf : row) {
        leaf->measures = 0;
        leaf->laid_at.reset();
      }
    }
  }
  // True if a leaf of the row was measured or laid out since forget_visits(). A prepare alone does
  // not show here.
  bool visited(size_t row) const {
    for (const RuleLeaf* leaf : leaves[row]) {
      if (leaf->measures > 0 || leaf->laid_at) return true;
    }
    return false;
  }

  // Declared before the tree, so it exists while the constructor runs its first frame and outlives
  // the nodes.
  testing::FakeAppEventSink sink;
  UiContext ctx{800, 600, 1};
  std::unique_ptr<FlexColumn> column;
  std::vector<std::vector<RuleLeaf*>> leaves;
  std::vector<const UiNode*> row_nodes;
};

TEST_F(RowsOfLeaves, AFrameWithNothingAskedVisitsNoLeaf) {
  forget_visits();
  frame();
  for (size_t r = 0; r < 3; ++r) EXPECT_FALSE(visited(r)) << "row " << r;
}

TEST_F(RowsOfLeaves, ALeafThatAsksForLayoutMovesItsRowAlone) {
  forget_visits();
  RuleLeaf& first = *leaves[1][0];
  first.rules = {{T::WidthExact, 40}, {T::HeightExact, 10}};
  // Changing the rules is not enough: an unmarked leaf keeps the rules read earlier, and the frame
  // would pass it by.
  first.node.mark_dirty(false);
  frame();
  EXPECT_FALSE(visited(0));
  EXPECT_FALSE(visited(2));
  // The fixed leaf now takes 40, leaving 360, or 120 for each of the others. The row is still 400
  // x 10, so the rows beside it keep their slots and are not visited.
  const Rect expected[] = {{0, 10, 40, 20}, {40, 10, 160, 20}, {160, 10, 280, 20}, {280, 10, 400, 20}};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(*leaves[1][i]->laid_at, expected[i]) << "leaf " << i;
}

TEST_F(RowsOfLeaves, ALeafThatChangesHeightMovesTheRowsBelowIt) {
  RuleLeaf& first = *leaves[0][0];
  first.rules = {{T::WidthExact, 10}, {T::HeightExact, 30}};
  first.node.mark_dirty(false);
  frame();
  // The first row grows from 10 to 30 high, moving the second from 10 to 30 and the third from 20
  // to 40. Their leaves never asked for layout but are laid out again because their slots moved;
  // their widths stand.
  EXPECT_EQ(*leaves[1][2]->laid_at, (Rect{140, 30, 270, 40}));
  EXPECT_EQ(*leaves[2][3]->laid_at, (Rect{270, 40, 400, 50}));
}

// A container that asks for layout itself may provide its descendants with something new: every leaf under
// it is measured again, though none asked.
TEST_F(RowsOfLeaves, AContainerThatAsksForLayoutItselfHasEveryLeafUnderItMeasured) {
  forget_visits();
  // The mark is on the row's own node, not passed up from a leaf, so nothing under that row may be
  // taken as unchanged. The first row is outside it and stays skipped.
  row_nodes[2]->mark_dirty(false);
  frame();
  for (const RuleLeaf* leaf : leaves[2]) EXPECT_GT(leaf->measures, 0);
  EXPECT_FALSE(visited(0));
  // Without this the counts from the first half would satisfy the check for the third row.
  forget_visits();
  column->node.mark_dirty(false);
  frame();
  for (const auto& row : leaves) {
    for (const RuleLeaf* leaf : row) EXPECT_GT(leaf->measures, 0);
  }
}

TEST(FlexFrame, ARowDrawnOnTheGpu) {
  // A 64 x 32 window: a fixed 10-wide red child, then green and blue children growing 1:2, 3 apart, 12 high
  // and centred across. flex_row_frame.png beside this file is the frame it draws.
  testing::OffscreenWindow window(64, 32);
  // Of the 64 wide, 10 go to red and 6 to the two margins. The remaining 48 split 1:2 into 16 for
  // green and 32 for blue.
  auto list = std::make_unique<VecChildren<UiWidgetBox>>();
  const Color colors[] = {{220, 40, 40, 255}, {40, 180, 60, 255}, {40, 80, 220, 255}};
  const std::vector<SizeRule> rules[] = {{{T::WidthExact, 10}}, {{T::FlexWeight, 1}}, {{T::FlexWeight, 2}}};
  for (int i = 0; i < 3; ++i) {
    auto leaf = std::make_unique<RuleLeaf>(rules[i], Size{kUnbounded, 12});
    leaf->color = colors[i];
    list->items.push_back(UiWidgetBox(std::move(leaf)));
  }
  FlexRow row(FlexRow::Props{settings(FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Center, 3),
                             ListBox(std::move(list))});
  ASSERT_TRUE(window.render([&](UiContextData& ctx) {
    row.prepare_wrapper(ctx);
    UiLayoutInfo limits{{0, 0}, 64, 32};
    row.measure_limited(limits, ctx.meta);
    // Laid out in the full window, not at the measured height of 12. That leaves 20 across, so
    // centring puts 10 above the children.
    const RectPair laid = row.layout_wrapper(Rect{0, 0, 64, 32}, ctx);
    row.place_wrapper(placement_of(laid), ctx);
    // Rendering comes last, as it draws the children where place has put them.
    row.render_wrapper(ctx);
  }));
  // Written before the pixel checks, so the picture is there to look at when one of them fails.
  window.write_png(::testing::TempDir() + "flex_row_frame.png");
  auto is = [](kgpu::testing::Rgba got, Color want) {
    return kgpu::testing::near(got, kgpu::testing::Rgba{want.r, want.g, want.b, want.a});
  };
  // Red [0, 10), green [13, 29), blue [32, 64), rows [10, 22).
  EXPECT_TRUE(is(window.pixel(5, 16), colors[0]));
  // The points lie at or next to the edges of the slots, where a child shifted or resized by a
  // pixel or two would show.
  EXPECT_TRUE(is(window.pixel(14, 11), colors[1]));
  EXPECT_TRUE(is(window.pixel(28, 21), colors[1]));
  EXPECT_TRUE(is(window.pixel(33, 16), colors[2]));
  EXPECT_TRUE(is(window.pixel(63, 16), colors[2]));
  // The gaps and the space above and below show the background.
  const std::pair<uint32_t, uint32_t> background[] = {{11, 16}, {30, 16}, {5, 8}, {40, 23}};
  for (auto [x, y] : background) {
    // Compares with the children's colours instead of a fixed background colour, so the test does
    // not depend on what the window is cleared to.
    for (const Color& c : colors) EXPECT_FALSE(is(window.pixel(x, y), c)) << x << "," << y;
  }
}

}  // namespace
}  // namespace kgui::flex_container_test
