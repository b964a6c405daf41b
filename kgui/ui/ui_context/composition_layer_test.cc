/*
 * Checks the layer on real contexts without drawing a frame: how areas snap, which ops each render
 * path records and on which row, and when an animation step rewrites vertices or asks for a
 * render. The finished cache that a frame would leave behind is imitated by filling in the shared
 * record by hand. Tests place the layer before giving it that cache, because a change of cache
 * size while placing would drop it again.
 */
#include "kgui/ui/ui_context/composition_layer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <vector>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui::composition_layer_test {
namespace {

using K = RenderOpKind;

std::vector<K> kinds(const RenderRow& row) {
  std::vector<K> out;
  for (const RenderOp& op : row.ops) out.push_back(op.kind);
  return out;
}

// A cache as the frame leaves it after an EndComposition of a stay-composited layer.
void give_valid_cache(CompisitionLayer& layer) {
  // The guard lives until the function returns, so a caller must not hold the record's lock. A
  // default binding is enough, because `has_cache` only asks whether there is one.
  auto s = layer.v->lock();
  s->cache_binding = std::make_shared<TextureBinding>();
  s->cache_valid = true;
}

TEST(CompositionLayer, PlaceAreaSnapsToDevicePixels) {
  UiContextData ctx(200, 200, 2);
  CompisitionLayer layer;
  // At scale 2 the x range 0.3 to 10.3 is 0.6 to 20.6 pixels, widened to 0 to 21, or 0 to 10.5
  // logical. Its midpoint 5.25 minus the widget's 5.3 gives the offset -0.05. In y, 0.6 to 8.6
  // widens to 0 to 9.
  layer.place_area(false, {0.3f, 0.3f, 10.3f, 4.3f}, ctx.meta);
  EXPECT_NEAR(layer.area_size.x, 10.5f, 1e-5);
  EXPECT_NEAR(layer.area_ofs.x, -0.05f, 1e-5);
  EXPECT_NEAR(layer.area_rect().left, 0, 1e-5);
  EXPECT_NEAR(layer.area_rect().right, 10.5f, 1e-5);
  const CachePlacement first = layer.v->lock()->placement;
  EXPECT_EQ(first, (CachePlacement{0, 0, 21, 9, 1}));

  // Moved right by 0.25 at the same pixel size: snapped size and offset stay, the area and origin move, the
  // cache stays.
  give_valid_cache(layer);
  // The widget is still 20 by 8 pixels, so no new snap happens: the centre 5.55 plus the kept
  // offset, less half of 10.5, puts the left edge at 0.25.
  layer.place_area(false, {0.55f, 0.3f, 10.55f, 4.3f}, ctx.meta);
  EXPECT_NEAR(layer.area_size.x, 10.5f, 1e-5);
  EXPECT_NEAR(layer.area_ofs.x, -0.05f, 1e-5);
  EXPECT_NEAR(layer.area_rect().left, 0.25f, 1e-5);
  {
    // The inner block drops the guard before the next `place_area` locks the same record.
    auto s = layer.v->lock();
    EXPECT_EQ(s->placement, (CachePlacement{1, 0, 21, 9, 1}));  // 0.5 rounds away from zero
    EXPECT_TRUE(s->has_cache());
    EXPECT_TRUE(s->cache_valid);
  }

  // A forced place invalidates the pixels but keeps the texture; a new cache size releases it.
  layer.place_area(true, {0.55f, 0.3f, 10.55f, 4.3f}, ctx.meta);
  EXPECT_FALSE(layer.v->lock()->cache_valid);
  EXPECT_TRUE(layer.v->lock()->has_cache());
  ctx.meta.scale = 3;  // a scale change re-snaps
  // The widget is now 30 by 12 pixels. In x, 1.65 to 31.65 widens to 1 to 32, and in y, 0.9 to
  // 12.9 to 0 to 13, so a cache of 31 by 13 replaces the one of 21 by 9.
  layer.place_area(false, {0.55f, 0.3f, 10.55f, 4.3f}, ctx.meta);
  EXPECT_FALSE(layer.v->lock()->has_cache());
}

TEST(CompositionLayer, CachePlacementKeepsTheOverhang) {
  UiContextData ctx(100, 100, 2);  // 50 x 50 logical
  const float nan = std::nanf("");
  // Expected values are worked at scale 2. A NaN left edge spoils the width as well as the origin,
  // while the height stays 4 * 2 = 8. An extent of 3e9 becomes 6e9 pixels, beyond the u32 range,
  // and -3e9 becomes -6e9, below the i32 range.
  struct Case {
    Rect area;
    CachePlacement expected;
  } cases[] = {
      {{1.25f, 2, 11.25f, 3}, {3, 4, 20, 2, 1}},     // 2.5 rounds to 3
      {{-30, 0, -20, 5}, {-60, 0, 20, 10, 1}},       // wholly left: negative origin, copied nowhere
      {{-5, -5, 5, 5}, {-10, -10, 20, 20, 1}},       // half outside: the visible half is copied
      {{nan, 0, 4, 4}, {0, 0, 0, 8, 1}},             // NaN gives 0
      {{0, 0, 3e9f, 1}, {0, 0, 4294967295u, 2, 1}},  // saturated
      {{-3e9f, 0, 0, 1}, {INT32_MIN, 0, 4294967295u, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(cache_placement(c.area, ctx.meta), c.expected) << c.area.left;
}

TEST(CompositionLayer, RenderDecisions) {
  kgui::testing::FakeAppEventSink sink;
  // Each block gets its own context, so the op lists and vertex indices it compares start without
  // another block's recordings.
  auto fresh = [] {
    auto ctx = std::make_unique<UiContextData>(100, 100, 1);
    ctx->begin_render_step();
    return ctx;
  };
  // The returned closure draws one rectangle, which shows up as a single ColoredStrip op; it
  // refers to the context, which must outlive it.
  auto content = [](UiContextData& ctx) { return [&ctx] { ctx.push_rect({0, 0, 5, 5}, Color{1, 2, 3, 255}); }; };

  {  // A fresh composite: both quads recorded, Begin ... End around the content.
    auto ctx = fresh();
    CompisitionLayer layer;
    layer.place_area(false, {0, 0, 10, 10}, ctx->meta);
    layer.opacity = 0.5f;
    // The shift tells the two quads apart: the first corner stays at x 0 in range0 and lands at 3
    // in range1.
    layer.transform.tx = 3;
    layer.render_content(*ctx, false, content(*ctx));
    EXPECT_EQ(kinds(ctx->current()), (std::vector<K>{K::BeginComposition, K::ColoredStrip, K::EndComposition}));
    const CompositionEntry& e = *ctx->current().ops[0].composition;
    EXPECT_EQ(e.record, layer.v);
    const auto& t = ctx->render_buffers.textured;
    EXPECT_EQ(t[e.range0_start].x, 0);  // untransformed
    EXPECT_EQ(t[e.range1_start].x, 3);  // transformed
    EXPECT_EQ(std::bit_cast<float>(t[e.range1_start + 3].color), 0.5f);
    auto s = layer.v->lock();
    EXPECT_EQ(s->range1, (VertexRange{e.range1_start, e.range1_end}));
    EXPECT_TRUE(s->render_id && *s->render_id == ctx->render_id);
  }
  {  // Reuse: one OpacityTexture over the transformed quad; forced, it composites afresh.
    auto ctx = fresh();
    CompisitionLayer layer;
    layer.place_area(false, {0, 0, 10, 10}, ctx->meta);
    give_valid_cache(layer);
    const uint64_t before = ctx->render_buffers.textured.size();
    layer.render_content(*ctx, false, content(*ctx));
    EXPECT_EQ(kinds(ctx->current()), (std::vector<K>{K::OpacityTexture}));
    EXPECT_EQ(ctx->render_buffers.textures.back(), layer.v->lock()->cache_binding);
    EXPECT_EQ(layer.v->lock()->range0, (VertexRange{before, before}));
    EXPECT_EQ(layer.v->lock()->range1, (VertexRange{before, before + 4}));
    // Recorded on the same row after the reuse, hence the check of the last op only. The cache was
    // still valid here, so it is `force` that brings on the fresh composite.
    layer.render_content(*ctx, true, content(*ctx));
    EXPECT_EQ(kinds(ctx->current()).back(), K::EndComposition);
    EXPECT_FALSE(layer.v->lock()->cache_valid);
  }
  {  // A zero-size cache: the content alone, the record untouched.
    auto ctx = fresh();
    CompisitionLayer layer;
    // Left equals right, so the width is 0 while the height is 6; one empty side is enough to give
    // up compositing.
    layer.place_area(false, {4, 4, 4, 10}, ctx->meta);
    layer.opacity = 0.5f;
    layer.render_content(*ctx, false, content(*ctx));
    EXPECT_EQ(kinds(ctx->current()), (std::vector<K>{K::ColoredStrip}));
    EXPECT_FALSE(layer.v->lock()->render_id);
  }
  {  // Without always_composit: opacity 0 records nothing, opacity 1 at the identity draws directly, and the
     // fourth such render releases the cache; composited renders do not count.
    auto ctx = fresh();
    CompisitionLayer layer;
    layer.always_composit = false;
    layer.place_area(false, {0, 0, 10, 10}, ctx->meta);
    give_valid_cache(layer);
    // The count goes to 1 here and to 3 with the two direct renders; the reuse at 0.5 leaves it at
    // 3, and the last direct render reaches 4, which resets it to 0 and releases the cache.
    layer.opacity = 0;
    layer.render_content(*ctx, false, content(*ctx));
    EXPECT_TRUE(ctx->current().ops.empty());
    layer.opacity = 1;
    layer.render_content(*ctx, false, content(*ctx));
    layer.render_content(*ctx, false, content(*ctx));
    EXPECT_EQ(kinds(ctx->current()), (std::vector<K>{K::ColoredStrip, K::ColoredStrip}));
    layer.opacity = 0.5f;
    layer.render_content(*ctx, false, content(*ctx));  // reuse: not counted
    EXPECT_EQ(layer.opacity_bound_reach_count, 3);
    EXPECT_TRUE(layer.v->lock()->has_cache());
    layer.opacity = 1;
    layer.render_content(*ctx, false, content(*ctx));
    EXPECT_EQ(layer.opacity_bound_reach_count, 0);
    EXPECT_FALSE(layer.v->lock()->has_cache());
  }
}

TEST(CompositionLayer, EndCompositionGoesWhereTheContentStarted) {
  UiContextData ctx(100, 100, 1);
  ctx.begin_render_step();
  CompisitionLayer layer;
  layer.place_area(false, {0, 0, 10, 10}, ctx.meta);
  // Starting on a row other than 0 shows that the end returns to the remembered row and not to a
  // default one.
  ctx.select_row(0, 1);
  layer.render_content(ctx, false, [&] {
    ctx.select_row(0, 2);
    ctx.push_rect({0, 0, 5, 5}, Color{1, 2, 3, 255});
  });
  EXPECT_EQ(kinds(ctx.row(0, 1)), (std::vector<K>{K::BeginComposition, K::EndComposition}));
  EXPECT_EQ(kinds(ctx.row(0, 2)), (std::vector<K>{K::ColoredStrip}));
  EXPECT_EQ(ctx.current_row(), 1u);

  // Layers: each drawn from its row 0; the end goes on the last-drawn row of the layer current afterwards.
  UiContextData root(100, 100, 1);
  root.begin_render_step();
  root.select_row(1, 0);
  // Gives layer 1 a second row that draws after its row 0, so the last-drawn row differs from the
  // one the layer's content starts on.
  const uint32_t overlay = root.layer(1).row_after(0, true, kOverlayOrder);
  root.select_row(0, 0);
  CompisitionLayer lower;
  lower.place_area(false, {0, 0, 10, 10}, root.meta);
  std::vector<uint32_t> drawn;
  // The callback records nothing, so the rows checked below hold just the composition ops. Layer 1
  // is current when the loop ends.
  lower.render_layers(root, 2, [&](uint32_t i) { drawn.push_back(i); });
  EXPECT_EQ(drawn, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(kinds(root.row(0, 0)), (std::vector<K>{K::BeginComposition}));
  EXPECT_EQ(kinds(root.row(1, overlay)), (std::vector<K>{K::EndComposition}));
  EXPECT_EQ(root.current_row(), overlay);
}

TEST(CompositionLayer, RefreshRewritesOrSchedules) {
  kgui::testing::FakeAppEventSink sink;
  UiContextData ctx(100, 100, 1);
  ctx.begin_render_step();
  UiNode node = UiNode::create();
  node.cell().status.store(0);
  CompisitionLayer layer;
  layer.place_area(false, {0, 0, 10, 10}, ctx.meta);
  give_valid_cache(layer);
  layer.opacity = 0.5f;
  // Empty content is enough, since drawing the cache does not call it.
  layer.render_content(ctx, false, [] {});  // reuse
  const VertexRange r1 = layer.v->lock()->range1;

  // Only opacity and transform change, so the recomputed placement still matches and the quad is
  // rewritten in place.
  layer.opacity = 0.25f;
  layer.transform.ty = 7;
  layer.refresh(node, ctx);
  EXPECT_EQ(sink.count(app_event_tag<ev::ScheduleRender>), 0u);
  // Vertex 1 is the bottom-left corner: y 10 plus the shift of 7.
  EXPECT_EQ(ctx.render_buffers.textured[r1.start + 1].y, 17);
  EXPECT_EQ(std::bit_cast<float>(ctx.render_buffers.textured[r1.start].color), 0.25f);

  // Each change breaks one condition for reuse after a render that met them all, so a case that
  // stops scheduling points at the check that was lost.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"cache not valid", [&] { layer.v->lock()->cache_valid = false; }},
      {"scale changed since the place", [&] { ctx.meta.scale = 2; }},
      {"last frame composited afresh",
       [&] {
         layer.v->lock()->range0 = {0, 4};
       }},
      {"frame reset since", [&] { ctx.begin_render_step(); }},
  };
  size_t scheduled = 0;
  for (const Case& c : cases) {
    // Undoes the scale case before placing again, so each round starts from the same 10 by 10
    // cache.
    ctx.meta.scale = 1;
    layer.place_area(false, {0, 0, 10, 10}, ctx.meta);
    give_valid_cache(layer);
    ctx.begin_render_step();
    layer.render_content(ctx, false, [] {});
    c.change();
    // Copied after the change, so the comparison covers what `refresh` does to the vertices and
    // not what the change did.
    const auto before = ctx.render_buffers.textured;
    layer.refresh(node, ctx);
    // The sink's count adds up over the cases, so the expected number grows by one each time.
    EXPECT_EQ(sink.count(app_event_tag<ev::ScheduleRender>), ++scheduled) << c.what;
    EXPECT_EQ(ctx.render_buffers.textured, before) << c.what;
  }
}

TEST(CompositionLayerDeathTest, ARewritePastTheArrayStopsADebugBuildAndIsClampedInRelease) {
  CompisitionLayer layer;
  layer.opacity = 0.5f;
  // Range 1 to 5 needs five vertices, but the array has three, so just indices 1 and 2 can be
  // written.
  std::vector<TexturedVertex> cpu(3);
#ifndef NDEBUG
  EXPECT_DEATH(write_composite_vertexs(CtxRenderId(), {}, {1, 5}, layer, layer.area_quad(), cpu, {}),
               "past the recorded vertices");
#else
  // With an empty queue and buffer the rewrite concerns the CPU array. The layer is never placed,
  // so the checks look at the colour slot, which carries the opacity, and not at positions.
  write_composite_vertexs(CtxRenderId(), {}, {1, 5}, layer, layer.area_quad(), cpu, {});
  EXPECT_EQ(cpu.size(), 3u);
  EXPECT_EQ(cpu[0].color, TexturedVertex{}.color) << "before the range";
  EXPECT_NE(cpu[2].color, TexturedVertex{}.color) << "the last vertex inside the array is rewritten";
#endif
}

}  // namespace
}  // namespace kgui::composition_layer_test
