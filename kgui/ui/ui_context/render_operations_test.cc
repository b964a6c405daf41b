#include "kgui/ui/ui_context/render_operations.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui::render_operations_test {
namespace {

using K = RenderOpKind;

// (kind, start, end) of every op of a row, for comparing whole recordings.
struct OpView {
  RenderOpKind kind;
  uint64_t start;
  uint64_t end;
  uint32_t index = 0;
  friend bool operator==(const OpView&, const OpView&) = default;
};
std::vector<OpView> ops_of(const RenderRow& row) {
  std::vector<OpView> out;
  for (const RenderOp& op : row.ops) out.push_back(OpView{op.kind, op.start, op.end, op.index});
  return out;
}
std::vector<std::pair<uint64_t, uint64_t>> order_of(const RenderLayer& l) { return {l.order.begin(), l.order.end()}; }

constexpr Vec2 kTri[3] = {{0, 0}, {0, 10}, {10, 0}};
const Color kRed{255, 0, 0, 255};

std::shared_ptr<const TextureBinding> texture() { return std::make_shared<TextureBinding>(); }

TEST(RenderRecording, NewContextHoldsOneLayerAndTheViewportQuad) {
  UiContextData ctx(300, 200, 2);
  EXPECT_EQ(ctx.layers.size(), 1u);
  EXPECT_EQ(order_of(ctx.layers[0]), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  EXPECT_GE(ctx.render_buffers.colored.capacity(), 1024u);
  EXPECT_GE(ctx.render_buffers.shape_ranges.capacity(), 32u);
  EXPECT_GE(ctx.render_buffers.textures.capacity(), 32u);
  EXPECT_GE(ctx.render_buffers.textured.capacity(), 128u);
  std::vector<TexturedVertex> quad = {
      {0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 100, 0}, {0, 1, 0, 150, 0, 0}, {0, 1, 1, 150, 100, 0}};
  EXPECT_EQ(ctx.render_buffers.textured, quad);
  EXPECT_EQ(ctx.meta.get<UiTheme>().ty, ThemeType::Light);
}

TEST(RenderRecording, PendingRangeMergesListsAndKeepsRecordingOrder) {
  UiContextData ctx(100, 100, 1);
  ctx.push_list_points(kTri, {}, kRed);
  ctx.push_list_points(kTri, {5, 5}, kRed);
  ctx.select_row(0, 1);
  EXPECT_EQ(ops_of(ctx.layers[0].rows[0]), (std::vector<OpView>{{K::ColoredList, 0, 6}}));

  // A list, then a bitmap: the list is closed first. The viewport quad holds textured vertices 0..3.
  ctx.push_list_points(kTri, {}, kRed);
  const Vec2 uv[2] = {{0, 0}, {1, 1}};
  const Vec2 pos[3] = {{1, 1}, {2, 2}, {3, 3}};
  ctx.push_bitmap(texture(), uv, pos, kRed);
  ctx.push_list_points(kTri, {}, kRed);
  ctx.flush_current_row();
  EXPECT_EQ(ops_of(ctx.layers[0].rows[1]),
            (std::vector<OpView>{{K::ColoredList, 6, 9}, {K::Bitmap, 4, 6, 0}, {K::ColoredList, 9, 12}}));
  EXPECT_EQ(ctx.render_buffers.textured[5], (TexturedVertex{kRed.packed(), 1, 1, 2, 2, 0}));
}

TEST(RenderRecording, EachPushKindRecordsItsOp) {
  UiContextData ctx(100, 100, 1);
  ThemeColor fg = ThemeColor::fg();
  // Width 0 and an empty count record nothing; width 1 leaves an open list of the points in the theme colour.
  ctx.push_colored_vertexs(fg, 0, kTri, 3, {});
  ctx.push_colored_vertexs(fg, 1, kTri, 0, {});
  EXPECT_EQ(ctx.current().pending_kind, PendingKind::None);
  ctx.push_colored_vertexs(fg, 1, kTri, 3, {1, 2});
  EXPECT_EQ(ctx.current().pending_kind, PendingKind::ColoredList);
  EXPECT_TRUE(ctx.current().ops.empty());
  EXPECT_EQ(ctx.render_buffers.colored[0], (ColorVertex{ThemeColor::fg().resolve(ctx.meta).packed(), 1, 2}));

  // A live range of two points is a strip of two vertices.
  ctx.push_quad(std::span(kTri).first(2), kRed);
  ctx.push_vertexs({ColorVertex{1, 0, 0}, ColorVertex{2, 0, 0}});
  ctx.push_vertexs({});
  CtxVertexsBufId strip = ctx.push_strip_points(kTri, {}, kRed);
  CtxVertexsBufId quad = ctx.push_strip_quad(kRed, kTri);
  EXPECT_FALSE(ctx.push_rect(Rect{5, 5, 5, 9}, kRed).has_value());
  EXPECT_FALSE(ctx.push_rect(Rect{5, 5, 9, 5}, kRed).has_value());
  std::optional<CtxVertexsBufId> rect = ctx.push_rect(Rect{1, 2, 3, 4}, kRed);
  CtxBitmapsBufId alpha = ctx.push_alpha_bitmap(texture(), {TexturedVertex{}, TexturedVertex{}});
  CtxBitmapsBufId none = ctx.push_alpha_bitmap(texture(), {});
  EXPECT_EQ(ops_of(ctx.current()), (std::vector<OpView>{{K::ColoredList, 0, 3},
                                                        {K::ColoredStrip, 3, 5},
                                                        {K::ColoredStrip, 5, 7},
                                                        {K::ColoredStrip, 7, 10},
                                                        {K::ColoredStrip, 10, 13},
                                                        {K::ColoredStrip, 13, 17},
                                                        {K::AlphaBitmap, 4, 6, 0}}));
  EXPECT_EQ(std::pair(strip.start, strip.end), std::pair(7ul, 10ul));
  EXPECT_EQ(std::pair(quad.start, quad.end), std::pair(10ul, 13ul));
  EXPECT_EQ(std::pair(rect->start, rect->end), std::pair(13ul, 17ul));
  EXPECT_EQ(ctx.render_buffers.colored[14], (ColorVertex{kRed.packed(), 1, 4}));
  EXPECT_EQ(std::pair(alpha.start, alpha.end), std::pair(4ul, 6ul));
  EXPECT_EQ(none.start, none.end);
  EXPECT_EQ(ctx.render_buffers.textures.size(), 1u);
  EXPECT_EQ(ctx.current().pending_kind, PendingKind::None);
}

TEST(RenderRecording, VertexArraysGrowGeometrically) {
  UiContextData ctx(100, 100, 1);
  const Vec2 square[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  const ColorVertex* data = ctx.render_buffers.colored.data();
  int moves = 0;
  for (int i = 0; i < 20'000; ++i) {
    ctx.push_list_points(square, {}, kRed);
    ctx.push_strip_points(square, {}, kRed);
    if (ctx.render_buffers.colored.data() != data) ++moves;
    data = ctx.render_buffers.colored.data();
  }
  // 160,000 vertices from room for 1,024: doubling moves the array 8 times, exact growth once per push.
  EXPECT_LE(moves, 10);
}

TEST(RenderRecording, RowsLayersAndOrder) {
  UiContextData ctx(100, 100, 1);
  // The next layer is created; rows up to 5 are drawn after the last row in order.
  ctx.select_row(1, 0);
  EXPECT_EQ(ctx.layers.size(), 2u);
  RenderLayer& l = ctx.layers[0];
  l.rows[0].order_key = 7;
  l.order = {{7, 0}};
  ctx.select_row(0, 5);
  EXPECT_EQ(l.rows.size(), 6u);
  EXPECT_EQ(order_of(l), (std::vector<std::pair<uint64_t, uint64_t>>{{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}}));
  ctx.select_row(kTopLayer, 2);
  EXPECT_EQ(ctx.top_layer.rows.size(), 3u);

  RenderLayer layer;
  // Overlay rows: the same one from row 0 twice; a second one from the overlay row itself.
  uint32_t overlay = layer.row_after(0, true, kOverlayOrder);
  EXPECT_EQ(layer.row_after(0, true, kOverlayOrder), overlay);
  uint32_t second = layer.row_after(overlay, true, kOverlayOrder);
  EXPECT_NE(second, overlay);
  // An explicit key below the row's own is raised to it (so the row after `overlay` is `second` again);
  // without `explicit` the row's key is used.
  EXPECT_EQ(layer.row_after(overlay, true, 3), second);
  uint32_t same_key = layer.row_after(0, false, 99);
  EXPECT_EQ(layer.rows[same_key].order_key, 0u);
  EXPECT_EQ(order_of(layer), (std::vector<std::pair<uint64_t, uint64_t>>{
                                 {0, 0}, {0, same_key}, {kOverlayOrder, overlay}, {kOverlayOrder, second}}));
}

TEST(RenderRecording, ClipsCollapseToTheNearestEdge) {
  UiContextData ctx(100, 80, 1);
  EXPECT_EQ(ctx.current_clip(), (Rect{0, 0, 100, 80}));
  auto outer = ctx.push_clip(Rect{10, 10, 50, 50});
  EXPECT_EQ(outer, std::pair(kNoClip, uint64_t{0}));
  // Wholly right of and below the clip: a zero-size clip at its right and bottom edges.
  auto inner = ctx.push_clip(Rect{60, 70, 90, 95});
  EXPECT_EQ(ctx.render_buffers.clips[inner.second], (Rect{50, 50, 50, 50}));
  EXPECT_EQ(intersect_clip(Rect{0, 0, 5, 5}, Rect{10, 10, 50, 50}), (Rect{10, 10, 10, 10}));
  EXPECT_EQ(intersect_clip(Rect{20, 0, 90, 30}, Rect{10, 10, 50, 50}), (Rect{20, 10, 50, 30}));
  ctx.restore_clip(inner);
  ctx.restore_clip(outer);
  EXPECT_EQ(ctx.current().clip, kNoClip);
  EXPECT_EQ(ops_of(ctx.current()),
            (std::vector<OpView>{
                {K::SetClip, kNoClip, 0}, {K::SetClip, 0, 1}, {K::RestoreClip, 0, 1}, {K::RestoreClip, kNoClip, 0}}));
  // The place-time stack narrows current_clip.
  ctx.current().clip_rects.push_back(Rect{20, -10, 200, 40});
  EXPECT_EQ(ctx.current_clip(), (Rect{20, 0, 100, 40}));
}

struct CountingPainter : CustomPainter {
  int calls = 0;
  void paint(PaintRecord&) override { ++calls; }
};

TEST(RenderRecording, CustomPaintClosesTheListAndIndexesItsPainter) {
  UiContextData ctx(100, 100, 1);
  auto painter = std::make_shared<CountingPainter>();
  ctx.push_list_points(kTri, {}, kRed);
  ctx.push_custom_paint(painter);
  ctx.push_custom_paint(painter);
  EXPECT_EQ(ops_of(ctx.current()),
            (std::vector<OpView>{{K::ColoredList, 0, 3}, {K::CustomPaint, 0, 0}, {K::CustomPaint, 1, 0}}));
  PaintRecord record;
  ctx.render_buffers.painters[1](record);
  EXPECT_EQ(painter->calls, 1);
  ctx.clear_recorded();
  EXPECT_EQ(painter.use_count(), 1);
}

TEST(RenderRecording, FrameResetRecyclesRowsAndRenderStepKeepsHitRects) {
  UiContextData ctx(100, 100, 1);
  UiNode node = UiNode::create();
  ctx.select_row(0, 3);
  RenderLayer& l = ctx.layers[0];
  const RenderRow* storage[4];
  for (int i = 0; i < 4; ++i) storage[i] = &l.rows[i];
  std::vector<const RenderOp*> op_storage;
  for (auto& r : l.rows) op_storage.push_back(r.ops.data());
  ctx.register_hit_rect(node, 0, 2, Rect{0, 0, 10, 10});
  ctx.push_rect(Rect{0, 0, 5, 5}, kRed);

  // The render step: only the viewport quad is left and the place pass's hit rectangles survive.
  CtxRenderId before = ctx.render_id;
  ctx.begin_render_step();
  EXPECT_FALSE(before.valid());
  EXPECT_TRUE(ctx.render_id.valid());
  EXPECT_FALSE(ctx.render_id.uploaded());
  EXPECT_TRUE(ctx.render_buffers.colored.empty());
  EXPECT_EQ(ctx.render_buffers.textured.size(), 4u);
  for (const RenderRow& r : l.rows) EXPECT_TRUE(r.ops.empty());
  EXPECT_EQ(l.rows[2].hit_rects.size(), 1u);
  EXPECT_EQ(std::pair(ctx.current_layer(), ctx.current_row()), std::pair(0u, 0u));

  // Frame begin: row 0 alone at key 0; rows 1 to 3 spare in index order, then taken back as rows 1 and 2.
  ctx.meta.place_counter = 65535;
  l.rows[0].order_key = 4;
  begin_frame_reset(ctx);
  EXPECT_EQ(ctx.meta.place_counter, 0);
  EXPECT_EQ(l.rows.size(), 1u);
  EXPECT_EQ(l.rows[0].order_key, 0u);
  EXPECT_EQ(order_of(l), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  ASSERT_EQ(l.spare_rows.size(), 3u);
  EXPECT_TRUE(l.spare_rows[1].hit_rects.empty());
  ctx.select_row(0, 2);
  EXPECT_EQ(order_of(l), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {0, 1}, {0, 2}}));
  // The recycled rows keep their storage: the op arrays of old rows 1 and 2.
  EXPECT_EQ(l.rows[1].ops.data(), op_storage[1]);
  EXPECT_EQ(l.rows[2].ops.data(), op_storage[2]);
  EXPECT_EQ(l.spare_rows.size(), 1u);
  (void)storage;
}

TEST(RenderRecording, GaussianAndBlurQuad) {
  RenderBuffers b;
  b.gauss = {9};  // weights already recorded by an earlier kernel
  BlurMeta m = b.push_gaussian(BlurParams{1, 3, 3, 1, 0.25f, 0.5f});
  ASSERT_EQ(b.gauss.size(), 4u);
  EXPECT_EQ(m.gauss_start, 1u);
  EXPECT_EQ(m.bur_r, 3u);
  EXPECT_EQ(std::pair(m.tex_step_x, m.tex_step_y), std::pair(0.25f, 0.5f));
  EXPECT_NEAR(b.gauss[1], 1 / 2.5066283, 1e-6);
  EXPECT_NEAR(b.gauss[2] / b.gauss[1], std::exp(-0.5), 1e-6);
  EXPECT_NEAR(b.gauss[3] / b.gauss[1], std::exp(-2.0), 1e-6);
  EXPECT_NEAR((b.gauss[1] + 2 * (b.gauss[2] + b.gauss[3])) * m.bright_rectify, 1.0, 1e-6);

  auto range = b.push_blur_quad(BlurParams{1, 4, 2, 1, 0, 0}, Rect{0, 0, 10, 10});
  EXPECT_EQ(range, std::pair(uint64_t{0}, uint64_t{4}));
  std::vector<BlurVertex> quad = {{0, 0, -4, 0, 0}, {0, 0, 14, 0, 10}, {0, 10, -4, 10, 0}, {0, 10, 14, 10, 10}};
  EXPECT_EQ(b.blur_vertices, quad);
  EXPECT_EQ(b.blur_metas.size(), 1u);
}

TEST(RenderRecording, ShadowParameters) {
  BlurParams p = shadow_blur_params(3, 2, 400, 200);
  EXPECT_FLOAT_EQ(p.sigma, 3 * 0.57735f + 0.5f);
  EXPECT_EQ(p.taps, 6u);
  EXPECT_FLOAT_EQ(p.radius, 3);
  EXPECT_FLOAT_EQ(p.step, 0.5f);
  EXPECT_FLOAT_EQ(p.tex_step_x, 1 / 400.0f);
  EXPECT_FLOAT_EQ(p.tex_step_y, 1 / 200.0f);
  EXPECT_EQ(shadow_blur_params(-1, 2, 1, 1).taps, 0u);
  EXPECT_EQ(shadow_blur_params(std::nanf(""), 2, 1, 1).taps, 0u);
  EXPECT_EQ(shadow_blur_params(1e30f, 2, 1, 1).taps, std::numeric_limits<uint32_t>::max());
}

TEST(RenderRecording, ShadowPaths) {
  const Vec2 square[4] = {{0, 0}, {0, 10}, {10, 0}, {10, 10}};
  const std::span<const Vec2> one[1] = {square};
  const std::span<const Vec2> empties[2] = {{}, {}};
  const Rect area{-5, -5, 15, 15};
  {
    // A blurred shadow: the shapes as ranges, a blur quad and one Shadow op; an open list is closed first.
    UiContextData ctx(100, 100, 2);
    ctx.push_list_points(kTri, {}, kRed);
    const std::span<const Vec2> two[3] = {square, {}, kTri};
    CtxVertexsBufId h = ctx.push_shadow(two, {1, 2}, kRed, true, area, 4);
    EXPECT_EQ(std::pair(h.start, h.end), std::pair(3ul, 10ul));
    EXPECT_EQ(ctx.render_buffers.shape_ranges, (std::vector<ShapeRange>{{3, 7}, {7, 10}}));
    EXPECT_EQ(ctx.render_buffers.colored[3], (ColorVertex{kRed.packed(), 1, 2}));
    ASSERT_EQ(ctx.current().ops.size(), 2u);
    const RenderOp& op = ctx.current().ops[1];
    EXPECT_EQ(op.kind, K::Shadow);
    EXPECT_EQ(op.strip, 1);
    EXPECT_EQ(std::tuple(op.start, op.end, op.blur_start, op.blur_end), std::tuple(0ul, 2ul, 0u, 4u));
    EXPECT_EQ(ctx.render_buffers.blur_metas[0].bur_r, 8u);
    EXPECT_EQ(ctx.current().pending_kind, PendingKind::None);
  }
  {
    // Only empty shapes: nothing at all.
    UiContextData ctx(100, 100, 1);
    ctx.push_shadow(empties, {1, 1}, kRed, true, area, 4);
    EXPECT_TRUE(ctx.current().ops.empty());
    EXPECT_TRUE(ctx.render_buffers.blur_vertices.empty());
    EXPECT_TRUE(ctx.render_buffers.gauss.empty());
  }
  // No blur (0, negative, NaN): a hard copy at the offset, or nothing without an offset.
  for (float blur : {0.0f, -2.0f, std::nanf("")}) {
    UiContextData ctx(100, 100, 1);
    ctx.push_shadow(one, {}, kRed, true, area, blur);
    EXPECT_TRUE(ctx.current().ops.empty()) << blur;
    CtxVertexsBufId h = ctx.push_shadow(one, {3, 3}, kRed, true, area, blur);
    EXPECT_EQ(ops_of(ctx.current()), (std::vector<OpView>{{K::ColoredStrip, 0, 4}})) << blur;
    EXPECT_EQ(std::pair(h.start, h.end), std::pair(0ul, 4ul));
    EXPECT_TRUE(ctx.render_buffers.blur_metas.empty());
  }
}

TEST(RenderRecording, InPlaceUpdates) {
  kgui::testing::FakeAppEventSink sink;
  UiContextData ctx(100, 100, 1);
  UiNode node = UiNode::create();
  node.cell().status.store(0);
  CtxVertexsBufId h = ctx.push_strip_points(kTri, {}, kRed);
  const Vec2 moved[2] = {{50, 50}, {60, 60}};
  // A fresh handle rewrites as many vertices as there are points.
  ctx.refresh_vertices(node, h, moved, {1, 1}, Color{1, 2, 3, 4});
  EXPECT_EQ(ctx.render_buffers.colored[1], (ColorVertex{Color{1, 2, 3, 4}.packed(), 61, 61}));
  EXPECT_EQ(ctx.render_buffers.colored[2], (ColorVertex{kRed.packed(), 10, 0}));
  EXPECT_EQ(sink.count(app_event_tag<ev::ScheduleRender>), 0u);

  // A dirty node skips; a stale handle asks for a full render and writes nothing.
  node.cell().status.store(UiNodeStatus::DIRTY);
  ctx.refresh_vertices(node, h, kTri, {}, kRed);
  EXPECT_EQ(ctx.render_buffers.colored[1].x, 61);
  node.cell().status.store(0);
  ctx.begin_render_step();
  ctx.push_strip_points(kTri, {}, kRed);
  auto before = ctx.render_buffers.colored;
  ctx.refresh_vertices(node, h, moved, {}, kRed);
  EXPECT_EQ(ctx.render_buffers.colored, before);
  EXPECT_EQ(sink.count(app_event_tag<ev::ScheduleRender>), 1u);
}

TEST(RenderRecordingDeathTest, BrokenInvariantsStop) {
  UiContextData ctx(100, 100, 1);
  EXPECT_DEATH(ctx.select_row(2, 0), "index out of bounds: the len is 1 but the index is 2");
  EXPECT_DEATH(ctx.register_hit_rect(UiNode::create(), 0, 1, Rect{0, 0, 1, 1}), "index out of bounds");
  RenderBuffers b;
  EXPECT_DEATH(b.push_gaussian(BlurParams{1, 1, 0, 1, 0, 0}), "index out of bounds");
  // An open bitmap range with vertices in it cannot be flushed, nor another range started over it.
  RenderRow row;
  b.textured.resize(2);
  row.pending_kind = PendingKind::Bitmap;
  EXPECT_DEATH(row.flush(b), "internal error: entered unreachable code");
  EXPECT_DEATH(row.start_range(PendingKind::ColoredList, b), "entered unreachable code");
  RenderRow idle;
  EXPECT_DEATH(idle.close_range(b), "entered unreachable code");
  // A draw-order entry naming a row that does not exist.
  ctx.layers[0].order.emplace_back(0, 5);
  EXPECT_DEATH(clear_row_clip_stacks(ctx), "index out of bounds: the len is 1 but the index is 5");
}

}  // namespace
}  // namespace kgui::render_operations_test
