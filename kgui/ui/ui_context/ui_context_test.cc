#include <gtest/gtest.h>

#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {
namespace {

struct Color {
  int rgb;
};
struct Width {
  float w;
};

TEST(UiContextMeta, TruncatePopsEachTypeInnermostFirst) {
  UiContextMeta meta;
  EXPECT_EQ(meta.get<Color>(), nullptr);
  meta.provide(Color{1});
  size_t mark = meta.push_log_len();
  meta.provide(Width{2});
  meta.provide(Color{3});
  meta.provide(Color{4});
  EXPECT_EQ(meta.get<Color>()->rgb, 4);

  meta.truncate_provided(meta.push_log_len());  // equal to the length: nothing
  EXPECT_EQ(meta.get<Color>()->rgb, 4);
  meta.truncate_provided(mark);
  EXPECT_EQ(meta.get<Color>()->rgb, 1);
  EXPECT_EQ(meta.get<Width>(), nullptr);
  EXPECT_EQ(meta.push_log_len(), 1u);
}

TEST(UiContextMetaDeathTest, TruncatePastTheLogStopsTheProgram) {
  UiContextMeta meta;
  meta.provide(Color{1});
  EXPECT_DEATH(meta.truncate_provided(2), "range end index 2 out of range for slice of length 1");
}

TEST(UiContextData, HitTestSearchesTopLayerThenLastLayerRowAndRectFirst) {
  UiContextData ctx(200, 200, 1);
  auto node = [](uint16_t interest) {
    UiNode n = UiNode::create();
    n.add_interest(interest);
    return n;
  };
  UiNode layer0_row0 = node(1), layer0_row1 = node(1), layer1_first = node(1), layer1_last = node(1),
         top = node(1), keys_only = node(0x10), other_bit = node(0x200);
  Rect all{0, 0, 100, 100};
  ctx.register_hit_rect(layer0_row1, 0, 1, all);
  ctx.register_hit_rect(layer0_row0, 0, 0, all);
  ctx.register_hit_rect(layer1_first, 1, 0, all);
  ctx.register_hit_rect(layer1_last, 1, 0, all);
  ctx.register_hit_rect(other_bit, 1, 0, all);
  ctx.register_hit_rect(top, kTopLayer, 0, Rect{0, 0, 10, 10});
  ctx.register_hit_rect(keys_only, kTopLayer, 0, all);

  EXPECT_EQ(ctx.hit_test(5, 5, 1), top);
  // Outside the top layer's rectangle, and edges are half-open.
  EXPECT_EQ(ctx.hit_test(10, 5, 1), layer1_last);
  EXPECT_EQ(ctx.hit_test(50, 50, 0x200), other_bit);
  // Resuming after a node passes over everything up to its first rectangle.
  EXPECT_EQ(ctx.hit_test(50, 50, 1, layer1_last.id()), layer1_first);
  EXPECT_EQ(ctx.hit_test(50, 50, 1, layer1_first.id()), layer0_row1);
  EXPECT_EQ(ctx.hit_test(50, 50, 1, layer0_row1.id()), layer0_row0);
  EXPECT_FALSE(ctx.hit_test(50, 50, 1, layer0_row0.id()));
  EXPECT_FALSE(ctx.hit_test(150, 50, 1));

  // Rectangles are clipped to the viewport; a new cycle forgets them.
  ctx.register_hit_rect(top, kTopLayer, 0, Rect{190, 0, 300, 10});
  EXPECT_FALSE(ctx.hit_test(250, 5, 1));
  EXPECT_EQ(ctx.hit_test(195, 5, 1), top);
  uint16_t cycle = ctx.cycle;
  ctx.begin_cycle();
  EXPECT_EQ(ctx.cycle, static_cast<uint16_t>(cycle + 1));
  EXPECT_FALSE(ctx.hit_test(5, 5, 1));
}

}  // namespace
}  // namespace kgui
