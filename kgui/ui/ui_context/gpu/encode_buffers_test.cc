/*
 * Checks when frame uploads replace buffers and bind groups, using a real context on a small
 * offscreen window. Three tests resize the recorded arrays by hand and call the upload directly;
 * the last records a triangle and goes through the context's whole encode step. Replacement is
 * detected by comparing handles kept from before the upload with the current ones, so the tests
 * depend on the buffers' initial sizes.
 */
#include "kgui/ui/ui_context/gpu/encode_buffers.h"

#include <gtest/gtest.h>

#include <vector>

#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {
namespace {

using testing::OffscreenWindow;

// A fresh window's context, recording a frame (only the viewport quad so far).
class EncodeBuffersTest : public ::testing::Test {
 protected:
  // Runs before each test body, so every test starts with a frame already begun on its own window.
  void SetUp() override { ctx().begin_render_step(); }
  UiContextData& ctx() { return window.tree.ctx(); }
  UiGpu& gpu() { return *ctx().gpu; }
  RenderBuffers& arrays() { return ctx().render_buffers; }

  OffscreenWindow window{16, 16};
};

TEST_F(EncodeBuffersTest, ABufferGrowsToExactlyTheArrayAndNeverShrinks) {
  // Room for 1024 vertices of 12 bytes; the next resize goes one past it, to 1025 x 12 = 12300
  // bytes.
  ASSERT_EQ(gpu().vertices.capacity, 12288u);
  const kgpu::Buffer initial = gpu().vertices.buffer;
  arrays().colored.resize(1025);
  UploadReport first = upload_frame_arrays(gpu(), arrays());
  EXPECT_TRUE(first.grew(FrameBuffer::Colored));
  EXPECT_FALSE(gpu().vertices.buffer == initial);
  EXPECT_EQ(gpu().vertices.capacity, 12300u);
  EXPECT_EQ(gpu().vertices.buffer.size(), 12300u);
  // Label and usage must carry over from the replaced buffer, since growth creates a new one.
  EXPECT_EQ(gpu().vertices.buffer.label(), "buffer_vertexs");
  EXPECT_EQ(gpu().vertices.usage, kgpu::BufferUsage::Vertex | kgpu::BufferUsage::CopyDst);

  // 120 bytes now, far below the capacity: the data is written and the buffer keeps its size.
  arrays().colored.resize(10);
  UploadReport second = upload_frame_arrays(gpu(), arrays());
  EXPECT_TRUE(second.wrote(FrameBuffer::Colored));
  EXPECT_FALSE(second.grew(FrameBuffer::Colored));
  EXPECT_EQ(gpu().vertices.buffer.size(), 12300u);
}

TEST_F(EncodeBuffersTest, EmptyArraysAreNeitherWrittenNorGrown) {
  // A frame without blur or gradients: the viewport quad alone.
  const kgpu::BindGroup blur_x = gpu().targets.blur_x_bind_group;
  UploadReport report = upload_frame_arrays(gpu(), arrays());
  EXPECT_TRUE(report.wrote(FrameBuffer::Textured));
  for (FrameBuffer b : {FrameBuffer::Colored, FrameBuffer::Gauss, FrameBuffer::BlurMetas, FrameBuffer::BlurVertices,
                        FrameBuffer::GradientVertices, FrameBuffer::GradientUniforms, FrameBuffer::GradientStops}) {
    EXPECT_FALSE(report.wrote(b)) << static_cast<int>(b);
  }
  // Compares the whole mask, so growth of any of the eight buffers fails here, the written
  // Textured one included.
  EXPECT_EQ(report.replaced, 0);
  EXPECT_TRUE(gpu().targets.blur_x_bind_group == blur_x);
}

TEST_F(EncodeBuffersTest, BindGroupsAreRebuiltOnlyForTheirReplacedBuffers) {
  const SizeTargets& t = gpu().targets;
  // Reads through the reference `t` at each call, so every snapshot shows the groups as they are
  // at that moment.
  auto groups = [&] {
    return std::vector<kgpu::BindGroup>{t.blur_x_bind_group, t.blur_shadow_x_bind_group, t.blur_y_bind_group,
                                        t.gradient_bind_group};
  };
  const std::vector<kgpu::BindGroup> before = groups();
  // Weights beyond the initial 128 bytes, one blur meta that fits: all three blur groups, not the gradient's.
  arrays().gauss.assign(33, 0.5f);
  arrays().blur_metas.resize(1);
  // 33 floats take 132 bytes, so the weights alone grow, yet all three blur groups must change
  // because each binds them.
  UploadReport blur = upload_frame_arrays(gpu(), arrays());
  EXPECT_TRUE(blur.grew(FrameBuffer::Gauss));
  EXPECT_FALSE(blur.grew(FrameBuffer::BlurMetas));
  const std::vector<kgpu::BindGroup> after_blur = groups();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(after_blur[i] == before[i]) << i;
  EXPECT_TRUE(after_blur[3] == before[3]);

  // Thirty-three gradient slots outgrow the initial 8192 bytes: the gradient group alone.
  arrays().gradient_uniforms.resize(33);
  // The blur arrays are still filled and are written again, but they now fit, so their groups must
  // stay.
  UploadReport gradient = upload_frame_arrays(gpu(), arrays());
  EXPECT_TRUE(gradient.grew(FrameBuffer::GradientUniforms));
  // Each slot takes 256 bytes: 33 x 256 = 8448, just over the initial size.
  EXPECT_EQ(t.gradient_uniform_list.capacity, 33u * 256);
  const std::vector<kgpu::BindGroup> after_gradient = groups();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(after_gradient[i] == after_blur[i]) << i;
  // The first upload left this group unchanged, so a difference from `before` can only come from
  // the second.
  EXPECT_FALSE(after_gradient[3] == before[3]);
}

// The hook stores the frame number it receives, which shows both that it ran exactly once and that
// the counter was passed on unchanged.
TEST_F(EncodeBuffersTest, EncodingClosesTheOpenListTrimsGlyphsAndMarksTheFrameUploaded) {
  const Vec2 triangle[3] = {{0, 0}, {0, 4}, {4, 0}};
  ctx().push_list_points(triangle, {0, 0}, Color{1, 2, 3, 255});
  std::vector<uint16_t> trimmed;
  ctx().trim_glyph_cache = [&](uint16_t frame) { trimmed.push_back(frame); };
  ctx().meta.frame_counter = 41;
  EXPECT_FALSE(ctx().render_id.uploaded());

  ctx().encode_buffers();
  const std::vector<RenderOp>& ops = ctx().current().ops;
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, RenderOpKind::ColoredList);
  // Only the length is checked, so the test does not depend on where the range starts in the
  // array.
  EXPECT_EQ(ops[0].end - ops[0].start, 3u);
  EXPECT_EQ(trimmed, std::vector<uint16_t>{41});
  EXPECT_TRUE(ctx().render_id.uploaded());
  // In-place updates now reach the uploaded buffer.
  EXPECT_TRUE(ctx().gpu_colored == gpu().vertices.buffer);
}

}  // namespace
}  // namespace kgui
