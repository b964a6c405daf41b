#include "kgui/ui/ui_context/hit_rects.h"

#include <gtest/gtest.h>

#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {
namespace {

UiNode node_with(uint16_t interest) {
  UiNode n = UiNode::create();
  n.add_interest(interest);
  return n;
}

TEST(HitRects, RegistrationClipsToThePlaceTimeClipAndDropsEmptyResults) {
  struct Case {
    const char* name;
    Rect clip;
    Rect rect;
    std::optional<Rect> registered;
  };
  const Case cases[] = {
      {"wholly left of the clip", {20, 0, 30, 10}, {0, 0, 10, 10}, std::nullopt},
      {"overlapping", {5, 0, 30, 10}, {0, 0, 10, 10}, Rect{5, 0, 10, 10}},
      {"touching the clip's left edge", {10, 0, 30, 10}, {0, 0, 10, 10}, std::nullopt},
      {"wholly below", {0, 0, 30, 10}, {0, 20, 10, 30}, std::nullopt},
      {"zero height", {0, 0, 30, 10}, {0, 5, 10, 5}, std::nullopt},
      {"inverted", {0, 0, 30, 10}, {8, 0, 2, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    UiContextData ctx(100, 100, 1);
    ctx.current().clip_rects = {Rect{-50, -50, 500, 500}, c.clip};
    ctx.register_hit_rect(node_with(1), 0, 0, c.rect);
    const auto& hits = ctx.current().hit_rects;
    ASSERT_EQ(hits.size(), c.registered ? 1u : 0u) << c.name;
    if (c.registered) {
      EXPECT_EQ(hits[0].rect, *c.registered) << c.name;
    }
  }
  // Without a clip stack nothing clips, not even the viewport.
  UiContextData ctx(100, 100, 1);
  ctx.register_hit_rect(node_with(1), 0, 0, Rect{90, 0, 300, 10});
  EXPECT_EQ(ctx.hit_test(250, 5, 1), ctx.current().hit_rects[0].node);
}

TEST(HitRects, SuppressionComposesOverNestedContainers) {
  UiContextData ctx(100, 100, 1);
  UiNode a = node_with(1);
  const Rect r{0, 0, 10, 10};
  // The outer container suppresses; an inner one whose own condition is false ORs nothing in and restores.
  uint8_t outer_saved = ctx.meta.hit_suppressed;
  ctx.meta.hit_suppressed |= 1;
  uint8_t inner_saved = ctx.meta.hit_suppressed;
  ctx.meta.hit_suppressed |= 0;
  ctx.register_hit_rect(a, 0, 0, r);
  ctx.meta.hit_suppressed = inner_saved;
  ctx.register_hit_rect(a, 0, 0, r);
  EXPECT_TRUE(ctx.current().hit_rects.empty());
  ctx.meta.hit_suppressed = outer_saved;
  ctx.register_hit_rect(a, 0, 0, r);
  EXPECT_EQ(ctx.current().hit_rects.size(), 1u);
}

TEST(HitRects, SearchGoesTopLayerLastLayerOverlayRowsAndLatestRectFirst) {
  UiContextData ctx(200, 200, 1);
  ctx.select_row(1, 0);
  // The overlay row has the lower index, the ordinary row the lower key: the key decides.
  const uint32_t overlay = ctx.layers[0].row_after(0, true, kOverlayOrder);
  const uint32_t row1 = ctx.layers[0].push_row(0);
  ASSERT_LT(overlay, row1);
  UiNode layer0_row0 = node_with(1), layer0_row1 = node_with(1), layer0_overlay = node_with(1),
         layer1_first = node_with(1), layer1_last = node_with(1), top = node_with(1), keys_only = node_with(0x10),
         other_bit = node_with(0x200);
  const Rect all{0, 0, 100, 100};
  ctx.register_hit_rect(layer0_overlay, 0, overlay, Rect{0, 0, 20, 20});
  ctx.register_hit_rect(layer0_row1, 0, row1, all);
  ctx.register_hit_rect(layer0_row0, 0, 0, all);
  ctx.register_hit_rect(layer1_first, 1, 0, Rect{0, 0, 50, 50});
  ctx.register_hit_rect(layer1_last, 1, 0, Rect{0, 0, 50, 50});
  ctx.register_hit_rect(other_bit, 1, 0, all);
  ctx.register_hit_rect(top, kTopLayer, 0, Rect{0, 0, 10, 10});
  ctx.register_hit_rect(keys_only, kTopLayer, 0, all);

  struct Case {
    float x, y;
    uint16_t interest;
    std::optional<NodeIdentity> after;
    UiNode want;
  };
  const Case cases[] = {
      {5, 5, 1, {}, top},
      // Right and bottom edges are outside; the later of two overlapping rectangles wins.
      {10, 5, 1, {}, layer1_last},
      {5, 10, 1, {}, layer1_last},
      {60, 60, 0x200, {}, other_bit},
      {60, 60, 1, {}, layer0_row1},
      // Resuming after a node passes over everything up to its first rectangle.
      {15, 15, 1, layer1_last.id(), layer1_first},
      {15, 15, 1, layer1_first.id(), layer0_overlay},
      {15, 15, 1, layer0_overlay.id(), layer0_row1},
      {15, 15, 1, layer0_row1.id(), layer0_row0},
      {15, 15, 1, layer0_row0.id(), UiNode()},
      {150, 50, 1, {}, UiNode()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ctx.hit_test(c.x, c.y, c.interest, c.after), c.want) << c.x << "," << c.y << " " << c.interest;
  }

  // The full order, seen through the iterator.
  std::vector<UiNode> order;
  HitSearch search(ctx);
  while (const HitRect* h = search.next()) order.push_back(h->node);
  EXPECT_EQ(order, (std::vector<UiNode>{keys_only, top, other_bit, layer1_last, layer1_first, layer0_overlay,
                                        layer0_row1, layer0_row0}));

  // The next frame forgets them, unless a layer that is not placed again keeps its last placement: then its
  // rows, their order and rectangles come back (layer 0 here, under a view's snapshot), and only those.
  begin_frame_reset(ctx);
  EXPECT_FALSE(ctx.hit_test(5, 5, 1));
  ctx.layers[0].keep_last_placement();
  order.clear();
  HitSearch kept(ctx);
  while (const HitRect* h = kept.next()) order.push_back(h->node);
  EXPECT_EQ(order, (std::vector<UiNode>{layer0_overlay, layer0_row1, layer0_row0}));
  // The frame after that places the layer itself: nothing of the kept placement is left over.
  begin_frame_reset(ctx);
  EXPECT_FALSE(ctx.hit_test(15, 15, 1));
  EXPECT_EQ(ctx.layers[0].rows.size(), 1u);
}

TEST(HitRects, VisibleRectInScroll) {
  struct Case {
    const char* name;
    SafeAreaInsets insets;
    Rect overlay;
    Rect want;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {0, 0, 400, 800}},
      {"overlay at the bottom", {}, {0, 500, 400, 800}, {0, 0, 400, 500}},
      {"overlay ending 3 above the bottom", {}, {0, 500, 400, 797}, {0, 0, 400, 500}},
      {"overlay ending 10 above the bottom", {}, {0, 500, 400, 790}, {0, 0, 400, 800}},
      {"empty overlay", {}, {0, 500, 0, 800}, {0, 0, 400, 800}},
      {"insets", {20, 10, 30, 5}, {}, {5, 20, 390, 770}},
      {"insets and overlay", {20, 10, 30, 5}, {0, 500, 400, 800}, {5, 20, 390, 500}},
  };
  for (const Case& c : cases) {
    UiContextMeta meta;
    meta.viewport_width = 400;
    meta.viewport_height = 800;
    meta.safe_area = c.insets;
    meta.bottom_overlay = c.overlay;
    EXPECT_EQ(visible_rect_in_scroll(meta), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kgui
