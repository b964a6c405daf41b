/*
 * Runs an OnEventChild by itself, under a recording parent and inside a flex column, to pin down
 * what it measures, where its events go and how much room it takes. The event test calls on_event
 * directly with a hand-built ancestor path, so no dispatcher is involved. The last test covers
 * node release instead: it drops a widget and reads the posted events from a fake sink.
 */
#include "kgui/ui/ui_widgets/ui_boxs/on_event_child.h"

#include <gtest/gtest.h>

#include "kgui/app_event/app_event.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/test_widget.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

namespace kgui::on_event_child_test {
namespace {

using Path = AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })>;

TEST(OnEventChild, TakesTheOfferedRectangleTurnedTheRightWayRound) {
  UiContextData ctx(100, 100, 1);
  OnEventChild child;
  struct Case {
    UiLayoutInfo offered, want;
  };
  // A width of -20 from x = 50 spans 30 to 50, so it comes back as x = 30 with width 20.
  for (const Case& c : {Case{{{3, 4}, 50, 60}, {{3, 4}, 50, 60}}, Case{{{50, 4}, -20, 60}, {{30, 4}, 20, 60}},
                        Case{{{0, 0}, kUnbounded, kUnbounded}, {{0, 0}, kUnbounded, kUnbounded}}}) {
    UiLayoutInfo limits = c.offered;
    EXPECT_EQ(child.measure_limited(limits, ctx.meta), c.want);
  }
  EXPECT_EQ(child.layout_wrapper(Rect{1, 2, 3, 4}, ctx), (RectPair{{1, 2, 3, 4}, {1, 2, 3, 4}}));
}

TEST(OnEventChild, GivesItsEventsToItsParentWithTheParentsAncestors) {
  UiContext ctx(100, 100, 1);
  testing::TestWidget root("root");
  testing::TestWidget& parent = root.add("parent");
  // The parent gives the event back, so the GiveBack checked below is the parent's answer passed
  // on by the child.
  parent.answer = [&](testing::TestWidget&, BoxedWidgetEvent e) { return WidgetEventControl::give_back(std::move(e)); };
  OnEventChild child;
  std::vector<UiWidget*> path{&root, &parent};
  Path ancestors(path, path.size());
  WidgetEventControl r =
      child.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Focus>(true)}, ancestors, ctx);
  EXPECT_EQ(r.code, WidgetEventCode::GiveBack);
  ASSERT_EQ(parent.events.size(), 1u);
  EXPECT_EQ(*parent.events[0].item.get<WidgetEventKind::Focus>(), true);
  // The parent was consumed: what it sees next is its own parent.
  EXPECT_EQ(ancestors.parent(), &root);

  std::vector<UiWidget*> none;
  Path orphan(none, 0);
  // The stop ends the process, so gtest runs this statement in a separate one and matches the
  // message there.
  EXPECT_DEATH(child.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Focus>(true)}, orphan, ctx),
               "entered unreachable code: Widget: OnEventChild");
}

TEST(OnEventChild, FillsAFlexSlotWhereAnEmptyBoxTakesNothing) {
  UiContextData ctx(300, 100, 1);
  UiWidgetListPair<UiWidgetBox> kids{EmptyBox::new_widget_ref()};
  kids.rest.items.push_back(
      UiWidgetBox::make<FlexedBox>(FlexedBoxProps{.flex = 1, .child = UiWidgetBox::make<OnEventChild>()}));
  FlexColumnPair column(FlexColumnPair::Props{FlexSettings{}, std::move(kids)});
  // The cells read below are filled by placing, which needs the rectangles from layout, which in
  // turn uses the measured sizes.
  column.prepare_wrapper(ctx);
  UiLayoutInfo limits{{0, 0}, 300, 100};
  column.measure_limited(limits, ctx.meta);
  const RectPair laid = column.layout_wrapper(Rect{0, 0, 300, 100}, ctx);
  column.place_wrapper(placement_of(laid), ctx);
  UiWidgetList& list = column.children();
  EXPECT_EQ(list.get_mut(0).ui_node().cell().rect.reactive, (Rect{0, 0, 0, 0}));
  const Rect filled = list.get_mut(1).ui_node().cell().rect.reactive;
  // The empty box takes 0 of the 100 offered, so the flex item gets the whole height.
  EXPECT_EQ(filled.bottom - filled.top, 100);
}

TEST(NodeRelease, DroppingAFocusedWidgetPostsOneRelease) {
  kgui::testing::FakeAppEventSink sink;
  for (bool focused : {false, true}) {
    UiWidgetBox parent = UiWidgetBox::make<OnEventChild>();
    UiWidgetBox box = EmptyBox::new_widget_ref();
    // This copy of the node handle keeps the cell readable after its widget is gone.
    const UiNode node = box.ui_node();
    // No tree pass runs here, so the parent link is set by hand for the drop to clear.
    node.cell().set_parent(parent.ui_node().v);
    if (focused) node.cell().status.fetch_or(UiNodeStatus::FOCUSED);
    box = UiWidgetBox();  // dropped by replacement
    EXPECT_EQ(node.cell().parent(), nullptr);
    auto got = sink.take();
    ASSERT_EQ(got.size(), focused ? 1u : 0u);
    if (focused) {
      EXPECT_EQ(*got[0].event.get<ev::NodeReleased>()->node, node);
    }
  }
}

}  // namespace
}  // namespace kgui::on_event_child_test
