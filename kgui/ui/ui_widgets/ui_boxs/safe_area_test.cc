/*
 * Checks the clamping arithmetic by itself, then the safe rectangle computed from a context, then
 * both together through a real SafeArea box. An OnEventChild serves as the child because it takes
 * exactly what it is offered, so the result shows the rectangle the box passed down. The dialog
 * region is tested separately for its recorded placement.
 */
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"

#include <gtest/gtest.h>

#include "kgui/ui/ui_widgets/ui_boxs/on_event_child.h"

namespace kgui {
namespace {

TEST(ClampInterval, KeepsTheOverlapOrCollapsesToTheNearerEnd) {
  struct Case {
    Interval v, bounds, want;
  };
  // For 780..900 both bounds lie below the interval, so both clamp to 780. For the backwards
  // 50..10 the lower bound wins and both ends become 50.
  for (const Case& c : {Case{{0, 800}, {44, 766}, {44, 766}}, Case{{100, 200}, {44, 766}, {100, 200}},
                        Case{{0, 30}, {44, 766}, {30, 30}}, Case{{780, 900}, {44, 766}, {780, 780}},
                        Case{{0, kUnbounded}, {0, 1000}, {0, 1000}}, Case{{50, 10}, {0, 100}, {50, 50}}}) {
    EXPECT_EQ(clamp_interval(c.v, c.bounds), c.want) << c.v.lo << ".." << c.v.hi;
  }
}

TEST(SafeRect, InsetsTheWindowAndFollowsTheViewOffset) {
  UiContextData ctx(1000, 800, 1);
  ctx.meta.safe_area = SafeAreaInsets{.top = 44, .right = 10, .bottom = 34, .left = 20};
  EXPECT_EQ(safe_rect(ctx.meta), (Rect{20, 44, 990, 766}));
  ctx.meta.view_offset_y = -100;
  EXPECT_EQ(safe_rect(ctx.meta), (Rect{20, -56, 990, 666}));
  // Insets wider than the window swap the ends instead of giving a negative width.
  ctx.meta.safe_area = SafeAreaInsets{.right = 700, .left = 600};
  ctx.meta.view_offset_y = 0;
  // The left end is 600 and the right end 1000 - 700 = 300, so they swap to 300..600.
  EXPECT_EQ(safe_rect(ctx.meta), (Rect{300, 0, 600, 800}));
}

TEST(SafeArea, KeepsItsChildOutOfTheInsets) {
  UiContextData ctx(1000, 800, 1);
  ctx.meta.safe_area = SafeAreaInsets{.top = 44, .bottom = 34};
  UiWidgetBox area = SafeArea::new_boxed(UiWidgetBox::make<OnEventChild>());
  EXPECT_EQ(area.ui_node().status() & 0x03, 0x03);
  EXPECT_EQ(area.ui_node().interest(), 0);

  struct Case {
    UiLayoutInfo offered, want;
  };
  // Safe y runs 44..766, a height of 722. The 30-high strip lies above it and collapses to y = 30;
  // a height of -400 from y = 800 spans 400..800, cut to 400..766, which is 366 high.
  for (const Case& c :
       {Case{{{0, 0}, 1000, 800}, {{0, 44}, 1000, 722}}, Case{{{0, 0}, kUnbounded, kUnbounded}, {{0, 44}, 1000, 722}},
        Case{{{0, 0}, 1000, 30}, {{0, 30}, 1000, 0}}, Case{{{0, 800}, 1000, -400}, {{0, 400}, 1000, 366}}}) {
    UiLayoutInfo limits = c.offered;
    EXPECT_EQ(area.measure_limited(limits, ctx.meta), c.want);
  }
  EXPECT_EQ(area.layout_wrapper(Rect{0, 0, 1000, 800}, ctx), (RectPair{{0, 44, 1000, 766}, {0, 44, 1000, 766}}));
  EXPECT_EQ(area.layout_wrapper(Rect{0, 0, 1000, 30}, ctx), (RectPair{{0, 30, 1000, 30}, {0, 30, 1000, 30}}));
  // Contexts pushed for the child during a pass have to be popped by its end.
  EXPECT_EQ(ctx.meta.push_log_len(), 0u);
}

TEST(DialogScaleRegion, RemembersItsLastPlacementAndPlacesItsChild) {
  UiContextData ctx(400, 300, 1);
  auto region = UiWidgetBox::make<DialogScaleRegion>(DialogScaleRegionProps{UiWidgetBox::make<OnEventChild>()});
  auto& r = *region.as_any().downcast<DialogScaleRegion>();
  EXPECT_EQ(r.rects, UiWidgetRect{});  // never placed: the dialog uses its own rectangle
  const UiWidgetRect at{{10, 20, 110, 70}, {10, 20, 110, 70}};
  // The child's stamp is compared with this counter below, which shows that the placement reached
  // it.
  ctx.meta.place_counter = 4;
  region.place_wrapper(at, ctx);
  EXPECT_EQ(r.rects, at);
  EXPECT_EQ(r.node.cell().rect, at);
  EXPECT_EQ(r.children().get_mut(0).ui_node().cell().placed_stamp, std::optional<uint16_t>(4));
}

}  // namespace
}  // namespace kgui
