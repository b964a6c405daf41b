#include "kgui/ui/ui_widgets/ui_boxs/view_mask_box.h"

#include <gtest/gtest.h>

namespace kgui::view_mask_box_test {
namespace {

using NoAncestors = AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })>;

TEST(ViewMaskBox, FillsTheOfferedAreaWithTheViewSizeForUnboundedSides) {
  UiContext ctx(640, 480, 2);  // a view of 320 x 240
  auto mask = ViewMaskBox::new_boxed(ViewMaskBoxProps{.ev_flags = 0x17});
  EXPECT_EQ(mask.ui_node().interest(), 0x17);
  UiLayoutInfo limits{{5, 6}, kUnbounded, 100};
  EXPECT_EQ(mask.measure_limited(limits, ctx.meta), (UiLayoutInfo{{5, 6}, 320, 100}));
  EXPECT_EQ(mask.layout_wrapper(Rect{5, 6, 325, 106}, ctx), (RectPair{{5, 6, 325, 106}, {5, 6, 325, 106}}));
  // Its pointer interest registers its whole area for hits.
  mask.place_wrapper(UiWidgetRect{{5, 6, 325, 106}, {5, 6, 325, 106}}, ctx);
  EXPECT_EQ(ctx.current().hit_rects.size(), 1u);
}

TEST(ViewMaskBox, HandsEventsToItsHandlerWhichIsAbsentWhileItRuns) {
  UiContext ctx(100, 100, 1);
  std::vector<UiWidget*> none;
  NoAncestors ancestors(none, 0);

  auto bare = ViewMaskBox::new_boxed(ViewMaskBoxProps{.ev_flags = 0x01});
  WidgetEventControl passed = bare.on_event(
      BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{1, 2})}, ancestors, ctx);
  EXPECT_EQ(passed.code, WidgetEventCode::Proceed);
  ASSERT_TRUE(passed.event);
  EXPECT_EQ(*passed.event->item.get<WidgetEventKind::PointerMove>(), (Offset{1, 2}));

  int calls = 0;
  auto handled = ViewMaskBox::new_boxed(ViewMaskBoxProps{
      .ev_flags = 0x01, .on_event = [&](BoxedWidgetEvent e, ViewMaskBox& self, UiWidgetAncestors& a, UiContext& c) {
        ++calls;
        // Re-entered while running: no handler, the event continues.
        WidgetEventControl inner = self.on_event(std::move(e), a, c);
        EXPECT_EQ(inner.code, WidgetEventCode::Proceed);
        return WidgetEventControl::stop();
      }});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        handled.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::PointerMove>()}, ancestors, ctx).code,
        WidgetEventCode::Stop);
  }
  EXPECT_EQ(calls, 2);  // put back after each call
}

}  // namespace
}  // namespace kgui::view_mask_box_test
