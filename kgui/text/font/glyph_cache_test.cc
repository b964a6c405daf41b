#include "kgui/text/font/glyph_cache.h"

#include <gtest/gtest.h>

namespace kgui::glyph_cache_test {
namespace {

// A w x h raster filled with `fill`.
PlacedRaster raster(uint32_t w, uint32_t h, RasterFormat format = RasterFormat::Alpha, uint8_t fill = 1) {
  PlacedRaster r;
  r.raster.format = format;
  r.raster.width = w;
  r.raster.bytes.assign(size_t{w} * h * r.raster.bytes_per_pixel(), fill);
  return r;
}

GlyphKey key(uint32_t glyph) { return GlyphKey{0x1000, glyph, 64, 0, 0}; }

uint64_t sum_of_entries(const GlyphCache& c) {
  uint64_t sum = 0;
  for (const auto& [k, e] : c.entries) sum += e.byte_size();
  return sum;
}

TEST(GlyphCacheTest, SizeKeysAndHashes) {
  for (auto [px, k] : {std::pair<float, int16_t>{12.0f, 48},
                       {12.1f, 48},
                       {12.2f, 49},
                       {12.125f, 49},
                       {-12.1f, -48},
                       {1e9f, 32767},
                       {-1e9f, -32768}}) {
    EXPECT_EQ(glyph_size_key(px), k) << px;
  }
  // The 32-bit Fx hash worked out by hand over the six words.
  const std::pair<GlyphKey, uint32_t> hashes[] = {
      {{0, 0, 0, 0, 0}, 0},
      {{0x123400005678, 36, 48, 1, 0}, 0x20c99e4c},
      {{0x00007fffdeadbeef, 0xFFFFFFFE, -48, 3, 2}, 0x69ca4a63},
  };
  for (const auto& [k, h] : hashes) EXPECT_EQ(GlyphKeyHash()(k), h);
}

TEST(GlyphCacheTest, InsertChoosesTheEntryState) {
  GlyphCache c;
  c.insert(key(1), raster(0, 0), 5, nullptr);
  c.insert(key(2), raster(10, 12), 5, nullptr);
  c.insert(key(3), raster(600, 10), 5, nullptr);                      // too wide for any page
  c.insert(key(4), raster(10, 300, RasterFormat::Rgba), 5, nullptr);  // taller than the colour classes
  EXPECT_EQ(c.find(key(1))->state, GlyphTextureState::Empty);
  EXPECT_EQ(c.find(key(2))->state, GlyphTextureState::Pending);
  EXPECT_EQ(c.find(key(3))->state, GlyphTextureState::Standalone);
  EXPECT_EQ(c.find(key(3))->standalone->kind, TextureBindingKind::Bitmap);
  EXPECT_EQ(c.find(key(4))->state, GlyphTextureState::Standalone);
  EXPECT_EQ(c.bytes, 120u + 6000u + 12000u);
  EXPECT_EQ(c.find(key(2))->last_used, 5);
  c.insert_glyphs(key(3), 5, nullptr);  // standalone glyphs never enter an atlas
  EXPECT_EQ(c.find(key(3))->state, GlyphTextureState::Standalone);
}

TEST(GlyphCacheTest, ReplacingAnEntryReleasesItsSlotAndBytes) {
  GlyphCache c;
  c.insert(key(1), raster(10, 12), 0, nullptr);
  c.insert_glyphs(key(1), 0, nullptr);
  ASSERT_EQ(c.find(key(1))->state, GlyphTextureState::Placed);
  EXPECT_EQ(c.atlases[0].pages[0].live, 1u);
  c.insert(key(1), raster(20, 20), 0, nullptr);
  EXPECT_EQ(c.atlases[0].pages[0].live, 0u);
  EXPECT_EQ(c.bytes, 400u);
  EXPECT_EQ(c.bytes, sum_of_entries(c));
}

TEST(GlyphCacheTest, TrimKeepsGlyphsUsedWithinThirtyFrames) {
  GlyphCache c;
  c.budget = 100;            // everything below is over budget
  const uint16_t f = 65530;  // ages wrap through zero
  c.insert(key(1), raster(10, 10), f, nullptr);
  c.insert(key(2), raster(10, 10), f, nullptr);
  c.find(key(2))->last_used = static_cast<uint16_t>(f + 30);
  c.trim(static_cast<uint16_t>(f + 30));
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.budget, 200u);  // raised to the working set
  c.budget = 100;
  c.trim(static_cast<uint16_t>(f + 31));
  EXPECT_FALSE(c.find(key(1)));
  EXPECT_TRUE(c.find(key(2)));
  EXPECT_EQ(c.bytes, 100u);
}

TEST(GlyphCacheTest, BudgetRisesToTheWorkingSetAndFallsBack) {
  GlyphCache c;
  const uint16_t f = 100;
  // 9 MiB of glyphs, all drawn in frame f.
  for (uint32_t g = 0; g < 36; ++g) c.insert(key(g), raster(512, 512), f, nullptr);
  c.trim(f);
  EXPECT_EQ(c.entries.size(), 36u);
  EXPECT_EQ(c.budget, 9ull << 20);
  EXPECT_EQ(c.budget_frame, f);
  // A frame drawing only a little more: the old glyphs go, and with usage under 9/8 MiB 33 frames after the
  // raise the budget is back at 8 MiB.
  c.insert(key(100), raster(512, 512), f + 32, nullptr);
  c.trim(f + 32);
  EXPECT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.budget, 9ull << 20);  // only 32 frames since the raise
  c.trim(f + 33);
  EXPECT_EQ(c.budget, GlyphCache::kMinBudget);
}

TEST(GlyphCacheTest, ALargeIdleBudgetForcesATrim) {
  GlyphCache c;
  c.budget = 64ull << 20;
  c.budget_frame = 0;
  // 9 MiB: under the budget, but above an eighth of it.
  for (uint32_t g = 1; g < 10; ++g) c.insert(key(g), raster(512, 512, RasterFormat::Rgba), 0, nullptr);
  c.trim(511);
  EXPECT_EQ(c.entries.size(), 9u);
  c.trim(512);  // more than 511 frames since the budget was set: glyphs unused for 31 frames go
  EXPECT_TRUE(c.entries.empty());
  EXPECT_EQ(c.bytes, 0u);
}

// Places a w x h alpha glyph under key(g) in `frame`.
const GlyphEntry& place(GlyphCache& c, uint32_t g, uint32_t w, uint32_t h, uint16_t frame) {
  c.insert(key(g), raster(w, h), frame, nullptr);
  c.insert_glyphs(key(g), frame, nullptr);
  return *c.find(key(g));
}

TEST(GlyphCacheTest, SparsePagesAreEmptiedIntoOtherPages) {
  GlyphCache c;
  GlyphAtlas& a = c.atlases[0];
  for (uint32_t g = 0; g < 10; ++g) EXPECT_EQ(place(c, g, 10, 10, 0).placement.page, 0u);
  ASSERT_EQ(a.pages.size(), 2u);
  a.pages[0].vacating = true;  // steer three glyphs to page 1
  for (uint32_t g = 10; g < 13; ++g) EXPECT_EQ(place(c, g, 10, 20, 0).placement.page, 1u);
  a.pages[0].vacating = false;

  c.insert_glyphs(key(10), 1, nullptr);  // the next frame's first glyph runs the maintenance
  EXPECT_EQ(a.pages[1].live, 0u);
  EXPECT_TRUE(a.pages[1].shelves.empty());
  EXPECT_EQ(a.pages[0].live, 13u);
  for (uint32_t g = 10; g < 13; ++g) {
    const GlyphEntry* e = c.find(key(g));
    ASSERT_EQ(e->state, GlyphTextureState::Placed);
    EXPECT_EQ(e->placement.page, 0u);
    EXPECT_EQ(e->placement.height, 20u);
  }
}

TEST(GlyphCacheTest, FullAtlasEvictsOldGlyphsGrowsForCurrentOnesThenFallsBack) {
  GlyphCache c;
  GlyphAtlas& a = c.atlases[0];
  a.layer_cap = 4;
  // 300 x 300 takes a whole 512 page.
  EXPECT_EQ(place(c, 1, 300, 300, 0).placement.page, 0u);
  EXPECT_EQ(place(c, 2, 300, 300, 0).placement.page, 1u);
  EXPECT_EQ(a.pages.size(), 2u);
  EXPECT_EQ(place(c, 3, 300, 300, 0).state, GlyphTextureState::Placed);  // all current: growth
  EXPECT_EQ(a.pages.size(), 4u);
  place(c, 4, 300, 300, 0);
  EXPECT_EQ(place(c, 5, 300, 300, 0).state, GlyphTextureState::Standalone);  // at the layer limit
  EXPECT_EQ(c.entries.size(), 5u);

  // In a later frame the least recently used glyph makes room.
  for (uint32_t g : {1, 3, 4}) c.find(key(g))->last_used = 1;
  c.find(key(2))->last_used = 65535;  // older, across the wrap
  const GlyphEntry& six = place(c, 6, 300, 300, 1);
  EXPECT_EQ(six.state, GlyphTextureState::Placed);
  EXPECT_FALSE(c.find(key(2)));
  EXPECT_EQ(c.bytes, sum_of_entries(c));
}

TEST(GlyphCacheTest, PageEvictionClearsTheLeastUsedPage) {
  GlyphCache c;
  GlyphAtlas& a = c.atlases[0];
  a.layer_cap = 2;
  // Page 0 holds two glyphs, page 1 one. No old slot is as wide as the newcomer, so LRU eviction has no
  // candidate; page eviction empties page 1 (the fewest live slots) for it.
  place(c, 1, 100, 100, 0);  // class 128
  a.pages[0].vacating = true;
  place(c, 2, 200, 300, 0);  // class 512: page 1
  a.pages[0].vacating = false;
  a.pages[1].vacating = true;
  place(c, 3, 10, 10, 0);  // page 0
  a.pages[1].vacating = false;
  ASSERT_EQ(a.pages[0].live, 2u);
  ASSERT_EQ(a.pages[1].live, 1u);
  const GlyphEntry& big = place(c, 4, 400, 400, 0);  // current frame: nothing may go
  EXPECT_EQ(big.state, GlyphTextureState::Standalone);
  c.last_frame = 1;  // no maintenance in the frame below
  const GlyphEntry& again = place(c, 5, 400, 400, 1);
  EXPECT_EQ(again.state, GlyphTextureState::Placed);
  EXPECT_EQ(again.placement.page, 1u);
  EXPECT_FALSE(c.find(key(2)));
  EXPECT_TRUE(c.find(key(1)));
}

}  // namespace
}  // namespace kgui::glyph_cache_test
