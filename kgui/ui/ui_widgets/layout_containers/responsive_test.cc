/*
 * Exercises the wrapper's callback rules: what makes a call pending, what calls at once and what
 * the callback may change. Most tests put the wrapper into a small tree and drive it with status
 * passes, direct placements and broadcast events. A pending call shows up only after a status
 * pass, while a resize is answered inside the broadcast. Tests of dirty marks zero the status
 * first, because construction already marks the node.
 */
#include "kgui/ui/ui_widgets/layout_containers/responsive.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "kgui/testing/test_tree.h"

namespace kgui::responsive_test {
namespace {

using testing::TestTree;
using testing::TestWidget;
using Wrapper = Responsive<TestWidget>;
using NoAncestors = AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })>;

// The bits `mark_dirty(true)` sets; masking with them ignores others, such as an update request.
constexpr uint16_t kDirtyTree = UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED;

// A Responsive over a TestWidget, the tree root's only child, linked and attached by a status pass; the
// callback counts its calls and answers `answer`.
struct Fixture {
  TestTree tree;
  Wrapper* w = nullptr;
  int calls = 0;
  bool answer = false;

  explicit Fixture(bool call_after_mounted) {
    ResponsiveProps<TestWidget> props;
    props.call_after_mounted = call_after_mounted;
    props.child.reset(new TestWidget("child"));
    // The lambda holds `this`, so a Fixture must stay where it was built.
    props.callback = [this](Wrapper&, UiWidgetAncestors&, UiContext&) {
      ++calls;
      return answer;
    };
    auto box = UiWidgetBox::make<Wrapper>(std::move(props));
    w = box.as_any().downcast<Wrapper>();
    tree.root().kids.items.push_back(std::move(box));
    tree.root().node.mark_dirty(true);
    tree.status_pass();
  }
  void place(Rect r) { w->place_wrapper(UiWidgetRect{r, r}, tree.ctx()); }
  void clear_status() { UiNodeCell::store(w->node.cell().status, 0); }
};

TEST(Responsive, AttachmentAndTheFirstPlacementEachMakeOneCall) {
  // The one status pass in the constructor both attaches the wrapper and runs the call that
  // attachment made pending.
  Fixture mounted(true);
  EXPECT_EQ(mounted.calls, 1);  // never placed
  mounted.place({0, 0, 100, 50});
  mounted.tree.status_pass();
  EXPECT_EQ(mounted.calls, 2);

  Fixture unmounted(false);
  EXPECT_EQ(unmounted.calls, 0);
  unmounted.place({0, 0, 100, 50});
  unmounted.place({0, 0, 100, 50});  // reasons before one update pass make one call
  unmounted.tree.status_pass();
  EXPECT_EQ(unmounted.calls, 1);
}

TEST(Responsive, OnlyANewPlacedSizeCallsAgain) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Rect second;
    bool calls;
  };
  // Sizes are compared exactly, without a tolerance: floats near 100 lie about 0.000008 apart, so
  // 100.0001 is a different width. The first case moves by 10 on both axes but keeps its size, 110
  // - 10 = 100 by 60 - 10 = 50.
  const Case cases[] = {
      {"same size elsewhere", {10, 10, 110, 60}, false},
      {"width + 0.0001", {0, 0, 100.0001f, 50}, true},
      {"height + 0.0001", {0, 0, 100, 50.0001f}, true},
      {"NaN width", {0, 0, kNaN, 50}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(false);
    f.place({0, 0, 100, 50});
    f.tree.status_pass();
    ASSERT_EQ(f.calls, 1);
    f.place(c.second);
    EXPECT_EQ(bool(f.w->node.status() & UiNodeStatus::UPDATE_REQUEST), c.calls);
    f.tree.status_pass();
    EXPECT_EQ(f.calls, c.calls ? 2 : 1);
    // The child is placed at the wrapper's rectangle either way.
    const Rect placed = f.w->props.child->node.cell().rect.reactive;
    // Only the left and bottom edges are compared, because the right one is NaN in the last case
    // and would not equal itself.
    EXPECT_EQ(placed.left, c.second.left);
    EXPECT_EQ(placed.bottom, c.second.bottom);
  }
}

TEST(Responsive, EachWindowResizeCallsAtOnceAndTheSafeAreaEventIsIgnored) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    Fixture f(false);
    f.answer = answer;
    f.clear_status();
    f.tree.broadcast(WidgetEventItem::make<WidgetEventKind::Resized>());
    f.tree.broadcast(WidgetEventItem::make<WidgetEventKind::Resized>());
    EXPECT_EQ(f.calls, 2);
    EXPECT_FALSE(f.w->st.callback);  // no pending call came of it
    EXPECT_EQ(f.w->node.status() & kDirtyTree, answer ? kDirtyTree : 0);

    f.clear_status();
    f.tree.broadcast(WidgetEventItem::make<WidgetEventKind::ObscuredArea>(Rect{0, 20, 0, 0}));
    EXPECT_EQ(f.calls, 2);
    EXPECT_EQ(f.w->node.status(), 0);
  }
}

TEST(Responsive, ACallbackMayReplaceTheChildAndItself) {
  Fixture f(false);
  // A copy of the node handle, readable after the widget that held it is deleted.
  const UiNode old_node = f.w->props.child->node;
  ASSERT_TRUE(old_node.parent());
  int second_calls = 0;
  f.w->props.callback = [&](Wrapper& self, UiWidgetAncestors&, UiContext&) {
    self.props.child.reset(new TestWidget("new child"));
    // Assigning here does not destroy the running lambda, since the wrapper moved it out of the
    // props before the call. Afterwards the wrapper finds the slot filled and leaves the new
    // callback in place.
    self.props.callback = [&](Wrapper&, UiWidgetAncestors&, UiContext&) { return ++second_calls, false; };
    return true;
  };
  f.tree.broadcast(WidgetEventItem::make<WidgetEventKind::Resized>());
  EXPECT_EQ(f.w->children().len(), 1u);
  EXPECT_EQ(f.w->props.child->name, "new child");
  EXPECT_FALSE(old_node.parent());  // the old child's node left the tree as it dropped
  f.tree.broadcast(WidgetEventItem::make<WidgetEventKind::Resized>());
  EXPECT_EQ(second_calls, 1);
}

TEST(DialogPaddingCallback, SidePaddingFollowsTheWindowWidthAndMarksOnlyOnAChange) {
  struct Case {
    const char* name;
    uint32_t window;
    bool wide;
    float side;
  };
  const Case cases[] = {
      {"479 wide", 479, false, 0},
      {"480 wide", 480, false, 12},
      {"479 wide, wide dialog", 479, true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree tree(c.window, 600);
    ResponsiveProps<StyledBoxRaw> props;
    props.child.reset(new StyledBoxRaw(StyledBoxRawProps{}));
    props.callback = dialog_padding_callback(c.wide);
    Responsive<StyledBoxRaw> card(std::move(props));
    UiNodeCell::store(card.node.cell().status, 0);

    auto call = [&] {
      // Through the window-resized event, as a resize brings it.
      BoxedWidgetEvent event{WidgetEventItem::make<WidgetEventKind::Resized>()};
      std::vector<UiWidget*> none;
      NoAncestors ancestors(none, 0);
      card.on_event(std::move(event), ancestors, tree.ctx());
    };
    // The first call sets 8 above and below in every case, so it marks the node even where the
    // sides are 0. The repeat finds the wanted padding already there and marks nothing. The
    // callback answers false both times, so the mark is its own and not the wrapper's.
    call();
    EXPECT_EQ(card.props.child->props.padding, (BoxInsets{8, c.side, 8, c.side}));
    EXPECT_EQ(card.node.status() & kDirtyTree, kDirtyTree);
    UiNodeCell::store(card.node.cell().status, 0);
    call();
    EXPECT_EQ(card.node.status() & kDirtyTree, 0);
  }
}

}  // namespace
}  // namespace kgui::responsive_test
