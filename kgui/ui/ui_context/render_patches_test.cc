#include "kgui/ui/ui_context/render_patches.h"

#include <gtest/gtest.h>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/offscreen_window.h"

namespace kgui::render_patches_test {
namespace {

using kgpu::testing::Rgba;
using kgui::testing::FakeAppEventSink;
using kgui::testing::OffscreenWindow;

constexpr uint8_t kScheduleRender = 8;
constexpr uint8_t kRedraw = 11;

// A 6 x 6 square as a strip, its top-left corner at (x, y).
std::vector<Vec2> square(float x, float y) { return {{x, y}, {x, y + 6}, {x + 6, y}, {x + 6, y + 6}}; }

// A node with nothing pending under `parent` (a redraw is asked for on behalf of a window's root).
UiNode clean_node(const UiNode& parent) {
  UiNode node = UiNode::create();
  node.cell().status.store(0);
  node.cell().set_parent(parent.v);
  return node;
}

TEST(RenderPatches, TheGuardSkipsAComingFrameAndTurnsAStaleRecordIntoAFullRender) {
  FakeAppEventSink sink;
  UiContextData ctx(100, 100, 1);
  const UiNode root = UiNode::create();
  ctx.begin_render_step();
  const std::vector<Vec2> at = square(0, 0);
  const CtxVertexsBufId item = ctx.push_strip_points(at, {}, Color{255, 0, 0, 255});
  const std::vector<Vec2> moved = square(20, 0);
  int steps = 0;
  auto patch = [&](const UiNode& node, const CtxRenderBufId& handle) {
    patch_item_guarded(node, handle, [&] {
      ++steps;
      patch_colored_points(ctx, handle, moved, {}, Color{0, 255, 0, 255});
    });
  };

  // A relayout pending on the node or below it: the coming frame records everything, nothing is patched.
  for (uint16_t pending : {UiNodeStatus::DIRTY, UiNodeStatus::TREE_CHANGED}) {
    UiNode own = clean_node(root);
    own.cell().status.store(pending);
    UiNode above = clean_node(root);
    above.cell().subtree_status.store(pending);
    for (const UiNode& node : {own, above}) patch(node, item);
  }
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(ctx.render_buffers.colored[item.start].x, 0);
  EXPECT_TRUE(sink.take().empty());

  // A live record: rewritten in place, and a redraw of the recorded frame asked for.
  UiNode node = clean_node(root);
  patch(node, item);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(ctx.render_buffers.colored[item.start], (ColorVertex{Color{0, 255, 0, 255}.packed(), 20, 0}));
  EXPECT_EQ(sink.count(kRedraw), 1u);
  EXPECT_EQ(sink.count(kScheduleRender), 0u);

  // A record of an older frame: nothing written, a full render scheduled.
  ctx.begin_render_step();
  ctx.push_strip_points(at, {}, Color{255, 0, 0, 255});
  const std::vector<ColorVertex> before = ctx.render_buffers.colored;
  patch(node, item);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(ctx.render_buffers.colored, before);
  EXPECT_EQ(sink.count(kScheduleRender), 1u);
}

TEST(RenderPatches, StepsWriteAsManyAsBothSidesHoldAndStayInsideTheBuffer) {
  UiContextData ctx(100, 100, 1);
  ctx.render_buffers.colored.assign(6, ColorVertex{7, 1, 1});
  const Vec2 two[2] = {{5, 5}, {6, 6}};
  patch_colored_points(ctx, CtxRenderBufId{ctx.render_id, 1, 4}, two, {10, 0}, Color{1, 2, 3, 4});
  EXPECT_EQ(ctx.render_buffers.colored[1], (ColorVertex{Color{1, 2, 3, 4}.packed(), 15, 5}));
  EXPECT_EQ(ctx.render_buffers.colored[2], (ColorVertex{Color{1, 2, 3, 4}.packed(), 16, 6}));
  EXPECT_EQ(ctx.render_buffers.colored[3], (ColorVertex{7, 1, 1}));  // no point left for it

  // Prepared vertices: more than the range holds are cut to it.
  patch_colored_vertices(ctx, CtxRenderBufId{ctx.render_id, 4, 5}, {{9, 9, 9}, {8, 8, 8}});
  EXPECT_EQ(ctx.render_buffers.colored[4], (ColorVertex{9, 9, 9}));
  EXPECT_EQ(ctx.render_buffers.colored[5], (ColorVertex{7, 1, 1}));

  // An empty range writes nothing.
  patch_colored_points(ctx, CtxRenderBufId{ctx.render_id, 3, 3}, two, {}, Color{});
  EXPECT_EQ(ctx.render_buffers.colored[3], (ColorVertex{7, 1, 1}));

  // A textured quad keeps the colour and layer words it was recorded with.
  ctx.render_buffers.textured.assign(4, TexturedVertex{0xFF00FF00, 0, 0, 0, 0, 2});
  const Vec2 pos[4] = {{0, 0}, {0, 8}, {8, 0}, {8, 8}};
  const Vec2 uv[3] = {{0, 0}, {0, 1}, {1, 0}};
  patch_textured_quad(ctx, CtxRenderBufId{ctx.render_id, 0, 4}, pos, uv);
  EXPECT_EQ(ctx.render_buffers.textured[2], (TexturedVertex{0xFF00FF00, 1, 0, 8, 0, 2}));
  EXPECT_EQ(ctx.render_buffers.textured[3], (TexturedVertex{0xFF00FF00, 0, 0, 0, 0, 2}));
}

TEST(RenderPatchesDeathTest, ARangePastTheBufferNeverWritesOutside) {
  UiContextData ctx(100, 100, 1);
  ctx.render_buffers.colored.assign(3, ColorVertex{7, 1, 1});
  const std::vector<Vec2> many = square(0, 0);
  const CtxRenderBufId past{ctx.render_id, 1, 9};
#ifndef NDEBUG
  EXPECT_DEATH(patch_colored_points(ctx, past, many, {}, Color{}), "past the recorded vertices");
#else
  patch_colored_points(ctx, past, many, {}, Color{});
  EXPECT_EQ(ctx.render_buffers.colored.size(), 3u);
  EXPECT_EQ(ctx.render_buffers.colored[2].y, 6);
#endif
}

TEST(RenderPatchesGpu, ALivePatchRewritesTheUploadedFrameWithoutRecordingAgain) {
  OffscreenWindow window(32, 16);
  CtxVertexsBufId item;
  const std::vector<Vec2> left = square(2, 5);
  ASSERT_TRUE(window.render([&](UiContextData& ctx) {
    item = ctx.push_strip_points(left, {}, Color{255, 0, 0, 255});
  }));
  const Rgba background = window.pixel(30, 1);
  EXPECT_EQ(window.pixel(5, 8), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(window.pixel(21, 8), background);

  UiContextData& ctx = window.tree.ctx();
  ASSERT_TRUE(ctx.render_id.uploaded());
  const CtxRenderId frame = ctx.render_id;
  const size_t recorded = ctx.render_buffers.colored.size();
  UiNode node = clean_node(window.tree.root().node);
  const std::vector<Vec2> right = square(18, 5);
  int patched = 0;
  patch_item_guarded(node, item, [&] {
    ++patched;
    patch_colored_points(ctx, item, right, {}, Color{0, 0, 255, 255});
  });
  EXPECT_EQ(patched, 1);

  // The redraw replays the same recording from the GPU buffers: only the patched bytes changed.
  ASSERT_TRUE(window.redraw());
  EXPECT_TRUE(ctx.render_id == frame);
  EXPECT_EQ(ctx.render_buffers.colored.size(), recorded);
  EXPECT_EQ(window.pixel(21, 8), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(window.pixel(5, 8), background);
  window.save_test_frame();
}

}  // namespace
}  // namespace kgui::render_patches_test
