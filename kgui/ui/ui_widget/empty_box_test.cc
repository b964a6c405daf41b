/*
 * Runs an EmptyBox through the measure, layout and place wrappers with a small context, checking
 * that its size stays zero, that its node records the placement and that no hit rectangle is left
 * behind.
 */
#include "kgui/ui/ui_widget/empty_box.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

TEST(EmptyBox, TakesNoSpaceAtItsSlotAndIsLaidOutNextFrame) {
  EmptyBox box;
  EXPECT_EQ(box.node.status() & (UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED),
            UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  EXPECT_EQ(box.children().len(), 0u);
  EXPECT_EQ(box.children().debug(), "()");

  UiContextData ctx(100, 100, 1);
  // The offer must not matter: a finite, an unbounded and a NaN extent all have to measure 0 x 0
  // at {3, 4}.
  for (float limit : {50.0f, kUnbounded, std::nanf("")}) {
    UiLayoutInfo limits{{3, 4}, limit, limit};
    UiLayoutInfo size = box.measure_limited(limits, ctx.meta);
    EXPECT_EQ(size, (UiLayoutInfo{{3, 4}, 0, 0})) << limit;
  }
  EXPECT_EQ(box.layout_wrapper(Rect{7, 8, 40, 50}, ctx), (RectPair{{7, 8, 7, 8}, {7, 8, 7, 8}}));
}

TEST(EmptyBox, PlacesItsNodeAndNeverRegistersItsEmptyRectangle) {
  for (uint16_t interest : {uint16_t{0}, UiNodeInterest::POINTER}) {
    UiContextData ctx(100, 100, 1);
    auto [boxed, handler] = EmptyBox::new_boxed();
    handler(1, "ignored");
    boxed.ui_node().add_interest(interest);
    // Placing stamps the node from this counter, which is where the 9 expected below comes from.
    ctx.meta.place_counter = 9;
    boxed.place_wrapper(UiWidgetRect{{7, 8, 7, 8}, {7, 8, 7, 8}}, ctx);
    EXPECT_EQ(boxed.ui_node().cell().placed_stamp, std::optional<uint16_t>(9)) << interest;
    EXPECT_EQ(boxed.ui_node().cell().rect.reactive, (Rect{7, 8, 7, 8}));
    EXPECT_TRUE(ctx.current().hit_rects.empty()) << interest;
    EXPECT_EQ(ctx.meta.push_log_len(), 0u);
    EXPECT_TRUE(boxed.as_any().is<EmptyBox>());
  }
}

}  // namespace
}  // namespace kgui
