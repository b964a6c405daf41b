#include "games/knockrow/render_3d/copy_to_ui.h"

#include <gtest/gtest.h>

#include "games/knockrow/render_3d/render_manager.h"
#include "games/knockrow/testing/render_fixture.h"

namespace knockrow {
namespace {

using kgpu::testing::Image;
using kgpu::testing::must;

TEST(CopyToUiVertices, RectangleInTheUisClipSpace) {
  ViewGpuContext ctx;
  ctx.scale = 2.0f;
  ctx.surface_width = 400;
  ctx.surface_height = 200;
  const auto v = copy_to_ui_vertices({50, 25, 150, 75}, ctx);
  // Left 100 px of 400, right 300; top 50 px of 200, bottom 150.
  EXPECT_EQ(v[0].position, glm::vec2(-0.5f, 0.5f));
  EXPECT_EQ(v[1].position, glm::vec2(-0.5f, -0.5f));
  EXPECT_EQ(v[2].position, glm::vec2(0.5f, 0.5f));
  EXPECT_EQ(v[3].position, glm::vec2(0.5f, -0.5f));
  EXPECT_EQ(v[0].tex_coord, glm::vec2(0, 0));
  EXPECT_EQ(v[1].tex_coord, glm::vec2(0, 1));
  EXPECT_EQ(v[2].tex_coord, glm::vec2(1, 0));
  EXPECT_EQ(v[3].tex_coord, glm::vec2(1, 1));
}

class CopyToUiTest : public kgpu::testing::GpuTest {
 protected:
  // A UI target cleared to blue, with the 3-D view copied in at `rect`.
  Image copy(const RenderManager& rm, const ViewGpuContext& ctx) {
    kgpu::Texture ui = kgpu::testing::make_target(device, ctx.surface_width, ctx.surface_height);
    kgpu::TextureView view = must(ui.create_view());
    kgpu::CommandEncoder encoder = must(device.create_command_encoder());
    encoder.begin_render_pass({.color_attachments = {{.view = view, .clear_value = {0, 0, 1, 1}}}}).end();
    copy_to_ui_pass(rm, encoder, view);
    must(queue.submit(must(encoder.finish())));
    return kgpu::testing::read_texture(device, ui);
  }
};

TEST_F(CopyToUiTest, TheFrameLandsInItsRectangleClippedAtTheWindowEdge) {
  SceneLayout scene;
  scene.tiles = {{{0.0f, 0.0f}, 0.3f, 0.0f}};
  scene.camera = {{0.0f, 0.06f, 0.08f}, 0.0f, 0.6f};
  // 40 x 30 units at scale 1 from (40, 30): the right and bottom parts lie beyond the 64 x 48 window.
  const ViewGpuContext ctx = testing::test_view_context(64, 48);
  const RenderManager rm = must(RenderManager::create(ctx, {40, 30, 80, 60}, scene, kgpu::TextureUsage::CopySrc));
  const Image ui = copy(rm, ctx);
  const Image frame = kgpu::testing::read_texture(device, rm.resolve_texture());

  // Texel for pixel inside the window; blue outside the rectangle.
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      if (x >= 40 && y >= 30) {
        ASSERT_TRUE(kgpu::testing::near(ui.at(x, y), frame.at(x - 40, y - 30))) << x << ", " << y;
      } else {
        ASSERT_EQ(ui.at(x, y), (kgpu::testing::Rgba{0, 0, 255, 255})) << x << ", " << y;
      }
    }
  }
  // The tile is in view, so the copy carries more than the clear colour.
  bool varied = false;
  for (uint32_t y = 30; y < 48; ++y) {
    for (uint32_t x = 40; x < 64; ++x) varied |= ui.at(x, y) != ui.at(40, 30);
  }
  EXPECT_TRUE(varied);
}

TEST_F(CopyToUiTest, MovingTheRectangleMovesTheImage) {
  const ViewGpuContext ctx = testing::test_view_context(32, 32, 2.0f);
  const RenderManager rm = must(RenderManager::create(ctx, {2, 2, 6, 6}, SceneLayout{}, kgpu::TextureUsage::None));
  rm.resize({8, 8, 12, 12}, ctx);  // same size: only the copy follows
  const Image ui = copy(rm, ctx);
  EXPECT_EQ(ui.at(6, 6), (kgpu::testing::Rgba{0, 0, 255, 255}));
  EXPECT_NE(ui.at(18, 18), (kgpu::testing::Rgba{0, 0, 255, 255}));  // pixels 16 to 24 at scale 2
  EXPECT_EQ(ui.at(25, 25), (kgpu::testing::Rgba{0, 0, 255, 255}));
}

TEST_F(CopyToUiTest, AMultisampledUiGetsAMultisampledCopy) {
  ViewGpuContext ctx = testing::test_view_context(16, 16);
  ctx.ui_sample_count = 4;
  const RenderManager rm = must(RenderManager::create(ctx, {0, 0, 8, 8}, SceneLayout{}, kgpu::TextureUsage::None));
  kgpu::Texture ui = kgpu::testing::make_target(device, 16, 16, kgpu::TextureFormat::Rgba8Unorm, 4);
  kgpu::Texture resolved = kgpu::testing::make_target(device, 16, 16);
  kgpu::CommandEncoder encoder = must(device.create_command_encoder());
  copy_to_ui_pass(rm, encoder, must(ui.create_view()));
  encoder
      .begin_render_pass({.color_attachments = {{.view = must(ui.create_view()),
                                                 .resolve_target = must(resolved.create_view()),
                                                 .load_op = kgpu::LoadOp::Load}}})
      .end();
  must(queue.submit(must(encoder.finish())));
  const Image image = kgpu::testing::read_texture(device, resolved);
  EXPECT_NE(image.at(3, 3), (kgpu::testing::Rgba{0, 0, 0, 0}));  // the scene's opaque frame
  EXPECT_EQ(image.at(12, 12)[3], 0);                             // the UI's untouched part
}

}  // namespace
}  // namespace knockrow
