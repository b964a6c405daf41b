// The atlases and the glyph cache on lavapipe: what the texture array holds after uploads, growth and
// compaction.

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "kgpu/testing/gpu_fixture.h"
#include "kgui/text/font/glyph_cache.h"
#include "kgui/ui/ui_context/gpu/ui_gpu_layouts.h"

namespace kgui {
namespace {

using kgpu::testing::must;

class GlyphAtlasGpuTest : public kgpu::testing::GpuTest {
 protected:
  kgpu::BindGroupLayout array_layout = must(create_texture_layout(
      device, "glyph array", kgpu::TextureViewDimension::D2Array, kgpu::SamplerBindingType::Filtering));
  kgpu::BindGroupLayout bitmap_layout = must(
      create_texture_layout(device, "bitmap", kgpu::TextureViewDimension::D2, kgpu::SamplerBindingType::Filtering));
  GlyphGpu gpu{&device, &queue, &array_layout, &bitmap_layout};
  GlyphCache cache;
  std::mt19937 rng{11};
  std::map<uint32_t, std::vector<uint8_t>> rasters;

  // Inserts and places a w x h glyph of random pixels under glyph id g in `frame`.
  const GlyphEntry& add(uint32_t g, uint32_t w, uint32_t h, uint16_t frame) {
    PlacedRaster r;
    r.raster.width = w;
    r.raster.bytes.resize(size_t{w} * h);
    for (uint8_t& b : r.raster.bytes) b = static_cast<uint8_t>(1 + rng() % 255);
    rasters[g] = r.raster.bytes;
    const GlyphKey key{1, g, 64, 0, 0};
    cache.insert(key, std::move(r), frame, &gpu);
    cache.insert_glyphs(key, frame, &gpu);
    return *cache.find(key);
  }

  // Every Placed glyph's slot, read back from the atlas array, holds its raster.
  void expect_atlas_holds_rasters() {
    const GlyphAtlas& a = cache.atlases[0];
    std::vector<kgpu::testing::Image> layers;
    for (uint32_t i = 0; i < a.pages.size(); ++i) layers.push_back(kgpu::testing::read_texture(device, a.texture, i));
    int placed = 0;
    for (const auto& [key, e] : cache.entries) {
      if (e.state != GlyphTextureState::Placed) continue;
      ++placed;
      const kgpu::testing::Image& img = layers.at(e.placement.page);
      const std::vector<uint8_t>& want = rasters.at(key.glyph);
      for (uint32_t y = 0; y < e.height; ++y) {
        for (uint32_t x = 0; x < e.width; ++x) {
          ASSERT_EQ(img.bytes[size_t{e.placement.y + y} * img.width + e.placement.x + x], want[size_t{y} * e.width + x])
              << "glyph " << key.glyph << " at " << x << "," << y;
        }
      }
    }
    EXPECT_GT(placed, 0);
  }
};

TEST_F(GlyphAtlasGpuTest, TheArrayHoldsTheRastersThroughGrowthAndCompaction) {
  // Twenty glyphs of class 128 fill a page (five to a shelf); the 41st grows the atlas to four pages, copying
  // layers 0 and 1.
  for (uint32_t g = 0; g < 43; ++g) add(g, 95 + g % 7, 70 + g % 51, 0);
  ASSERT_EQ(cache.atlases[0].pages.size(), 4u);
  EXPECT_EQ(cache.atlases[0].pages[0].live, 20u);
  EXPECT_EQ(cache.atlases[0].pages[1].live, 20u);
  EXPECT_EQ(cache.atlases[0].pages[2].live, 3u);
  expect_atlas_holds_rasters();

  // Page 0 loses its last shelf; the next frame compacts the sparse page 2 into the room left there.
  for (uint32_t g = 15; g < 20; ++g) EXPECT_TRUE(cache.remove(0, {1, g, 64, 0, 0}));
  add(50, 9, 9, 1);
  for (uint32_t g = 40; g < 43; ++g) EXPECT_EQ(cache.find({1, g, 64, 0, 0})->placement.page, 0u);
  EXPECT_EQ(cache.atlases[0].pages[2].live, 1u);  // emptied, then given the new glyph
  expect_atlas_holds_rasters();
  EXPECT_TRUE(kgpu::testing::take_validation_messages().empty());
}

TEST_F(GlyphAtlasGpuTest, ATwoLayerDeviceSendsTheThirdPageGlyphToItsOwnTexture) {
  cache.atlases[0].layer_cap = 2;
  add(1, 300, 300, 0);
  add(2, 300, 300, 0);
  const GlyphEntry& third = add(3, 300, 300, 0);
  EXPECT_EQ(third.state, GlyphTextureState::Standalone);
  ASSERT_TRUE(third.standalone);
  EXPECT_EQ(third.standalone->kind, TextureBindingKind::Bitmap);
  EXPECT_EQ(cache.atlases[0].pages.size(), 2u);
  expect_atlas_holds_rasters();
}

TEST_F(GlyphAtlasGpuTest, BitmapsWithoutRowsAreOneTransparentTexel) {
  for (uint32_t height : {0u, 5u}) {
    const std::vector<uint8_t> few(height == 0 ? 16 : 3, 200);  // 3 bytes cannot make a 5-row RGBA bitmap
    const BitmapTexture one = must(create_rgba_bitmap(gpu.bitmap(), height, few));
    EXPECT_EQ(one.texture.width(), 1u);
    EXPECT_EQ(one.texture.height(), 1u);
  }
  const std::vector<uint8_t> two_by_three(2 * 3 * 4, 9);
  const BitmapTexture made = must(create_rgba_bitmap(gpu.bitmap(), 3, two_by_three));
  EXPECT_EQ(made.texture.width(), 2u);
  EXPECT_EQ(made.texture.height(), 3u);
}

}  // namespace
}  // namespace kgui
