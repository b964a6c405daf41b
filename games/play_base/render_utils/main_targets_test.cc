/*
 * Checks the render targets on a real device, once for an ordinary view and once for sizes that no
 * texture can have. The ordinary view covers labels, sizes, sample counts, formats and usages; the
 * odd sizes go mainly through the clamp alone.
 */
#include "games/play_base/render_utils/main_targets.h"

#include <gtest/gtest.h>

#include "kgpu/testing/gpu_fixture.h"

namespace play_base {
namespace {

using kgpu::TextureFormat;
using kgpu::TextureUsage;
using kgpu::testing::must;

class MainTargetsTest : public kgpu::testing::GpuTest {};

TEST_F(MainTargetsTest, ColourResolveAndDepthOfOneSize) {
  const TextureUsage base = TextureUsage::RenderAttachment | TextureUsage::TextureBinding;
  struct Case {
    uint32_t samples;
    TextureUsage extra;
  };
  // The second case asks for one sample and a copy usage, so it also covers a colour target that
  // is not multisampled.
  for (const Case& c : {Case{4, TextureUsage::None}, Case{1, TextureUsage::CopySrc}}) {
    MainTargets t = must(create_main_targets(device, TextureFormat::Rgba8Unorm, c.samples, 60, 40, c.extra));
    EXPECT_EQ(t.color.label(), "basic main texture");
    EXPECT_EQ(t.resolve.label(), "basic main texture resolve");
    EXPECT_EQ(t.depth.label(), "basic main depth texture");
    for (const kgpu::Texture* tex : {&t.color, &t.resolve, &t.depth}) {
      EXPECT_EQ(tex->size(), (kgpu::Extent3d{60, 40, 1})) << tex->label();
    }
    EXPECT_EQ(t.color.sample_count(), c.samples);
    EXPECT_EQ(t.depth.sample_count(), c.samples);
    EXPECT_EQ(t.resolve.sample_count(), 1u);
    EXPECT_EQ(t.color.format(), TextureFormat::Rgba8Unorm);
    EXPECT_EQ(t.resolve.format(), TextureFormat::Rgba8Unorm);
    EXPECT_EQ(t.depth.format(), TextureFormat::Depth32Float);
    EXPECT_EQ(t.color.usage(), base);
    EXPECT_EQ(t.depth.usage(), base);
    // The extra usage must reach the resolve texture alone; the two checks above would fail if it
    // leaked into colour or depth.
    EXPECT_EQ(t.resolve.usage(), base | c.extra);
  }
}

TEST_F(MainTargetsTest, EmptyAndOversizedViewsGetValidTargets) {
  // Read from the device, so the cases below fit whatever limit it has.
  const uint32_t max = device.limits().max_texture_dimension_2d;
  struct Case {
    uint32_t width, height;
    TargetSize expected;
  };
  const Case cases[] = {
      {0, 0, {1, 1}},
      {0, 30, {1, 30}},
      {max + 1, 2, {max, 2}},
      {5, UINT32_MAX, {5, max}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_target_size(device, c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
  // A 0 x 0 view goes through the whole creation here, to show that the clamp is applied there too
  // and gives 1 x 1 textures.
  MainTargets t = must(create_main_targets(device, TextureFormat::Rgba8Unorm, 4, 0, 0));
  EXPECT_EQ(t.color.size(), (kgpu::Extent3d{1, 1, 1}));
}

}  // namespace
}  // namespace play_base
