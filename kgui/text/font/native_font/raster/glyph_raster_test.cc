/*
 * Checks glyph rasters pixel by pixel and by their ink totals, against FreeType's own rendering,
 * against glyph_bounds and against boxes worked out by hand. The font tests load a pinned font
 * into a FontItem, look a glyph up by code point and pass both to raster_glyph; the missing-box
 * checks need no font. Small helpers reduce the bytes to numbers, and positions are taken from the
 * pen so that bitmaps with different boxes can be compared.
 */
#include "kgui/text/font/native_font/raster/glyph_raster.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_data.h"
#include "kgui/text/font/native_font/shape_run.h"

namespace kgui::glyph_raster_test {
namespace {

std::shared_ptr<FontItem> load(std::string_view file, uint16_t weight = 400) {
  // Static, so it outlives the call: the light and bold items of the weight test are opened
  // through the same cache.
  static FontDataCache cache;
  auto data = open_font_data(cache, FontSource::file(testing::pinned_font_file(file)), /*remember=*/true);
  EXPECT_TRUE(data.has_value());
  auto item = FontItem::from_data(std::move(*data), 0, weight);
  EXPECT_TRUE(item.has_value());
  return *item;
}

// Gives 0 when the font has no glyph for the code point.
uint32_t glyph_of(const FontItem& item, uint32_t codepoint) { return FT_Get_Char_Index(item.font, codepoint); }

// Indexes one byte per pixel, so it suits Alpha rasters; the caller keeps x and y inside the
// bitmap.
uint8_t at(const PlacedRaster& r, uint32_t x, uint32_t y) { return r.raster.bytes[size_t{y} * r.raster.width + x]; }

// The ink's horizontal centroid, in pixels from the pen.
double ink_centroid_from_pen(const PlacedRaster& r) {
  double sum = 0, weighted = 0;
  for (uint32_t y = 0; y < r.raster.height(); ++y) {
    for (uint32_t x = 0; x < r.raster.width; ++x) {
      sum += at(r, x, y);
      // Weighs each pixel at its centre. Ink in column 3 alone with left = 1 gives 3.5 - 1 = 2.5
      // pixels right of the pen. A raster without ink would divide by zero.
      weighted += at(r, x, y) * (x + 0.5);
    }
  }
  return weighted / sum - r.left;
}

uint64_t ink(const PlacedRaster& r) {
  uint64_t sum = 0;
  for (uint8_t b : r.raster.bytes) sum += b;
  return sum;
}

TEST(GlyphRasterTest, PhaseCountsFollowTheSize) {
  // The pairs straddle each threshold: 12.9 counts as 12 and keeps four phases, 13 drops to three.
  // -5 and NaN land with size 0.
  const std::pair<float, uint8_t> cases[] = {{0, 4},     {12.9f, 4}, {13.0f, 3}, {17.99f, 3}, {18, 2},
                                             {32.9f, 2}, {33.0f, 1}, {300, 1},   {-5, 4},     {NAN, 4}};
  for (auto [px, n] : cases) EXPECT_EQ(subpixel_phase_count(px), n) << px;
}

TEST(GlyphRasterTest, MissingBoxIsAnOutlineWithItsRightEdgeOnTheLastColumn) {
  // 0.66 * 24 = 15.84 gives 16 columns, and 24 / 12 = 2 the margin on the left, top and bottom, so
  // the outline runs over columns 2 to 15 and rows 2 to 21.
  const PlacedRaster r = raster_missing_box(24, 0, 0);
  ASSERT_EQ(r.raster.width, 16u);
  ASSERT_EQ(r.raster.height(), 24u);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 21);
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const bool edge = ((x == 2 || x == 15) && y >= 2 && y <= 21) || ((y == 2 || y == 21) && x >= 2 && x <= 15);
      EXPECT_EQ(at(r, x, y), edge ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(GlyphRasterTest, BitmapsStayInsideTheirBufferAndWithinATexture) {
  // The rounded edges pass the last row or column here; ASan watches the writes.
  for (float px : {0.0f, 0.1f, 0.3f, 0.49f, 0.5f, 0.8f, 1.0f, 1.5f, 2.0f}) {
    for (uint8_t phase = 0; phase < subpixel_phase_count(px); ++phase) {
      const PlacedRaster r = raster_missing_box(px, phase, phase);
      // height() is an integer division, so this fails on a partial row: 10 bytes at width 4 give
      // height 2, and 8 is not 10. Width 0 gives height 0 and so demands an empty buffer.
      EXPECT_EQ(r.raster.bytes.size(), size_t{r.raster.width} * r.raster.height()) << px;
    }
  }
  EXPECT_TRUE(raster_missing_box(0, 0, 0).raster.bytes.empty());
  // Larger than any window's device takes as a texture (huge sizes under zoom): nothing is drawn.
  EXPECT_TRUE(raster_missing_box(9000, 0, 0).raster.bytes.empty());
  auto item = load("DejaVuSans.ttf");
  const PlacedRaster huge = raster_glyph(item, glyph_of(*item, 'W'), 20000, 0, 0);
  EXPECT_TRUE(huge.raster.bytes.empty());
  EXPECT_EQ(huge.raster.width, 0u);
}

TEST(GlyphRasterTest, AlphaGlyphEqualsFreeTypesOwnRenderingAtTheSameOrigin) {
  auto item = load("DejaVuSans.ttf");
  const uint32_t glyph = glyph_of(*item, 'A');
  const PlacedRaster ours = raster_glyph(item, glyph, 16, 0, 0);
  ASSERT_EQ(ours.raster.format, RasterFormat::Alpha);
  ASSERT_GT(ours.raster.width, 0u);

  FT_Face face = new_face(item->data->bytes(), 0);
  ASSERT_NE(face, nullptr);
  // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so this is 16 px per em.
  ASSERT_EQ(FT_Set_Char_Size(face, 0, 16 * 64, 72, 72), 0);
  ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING), 0);
  ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& ft = face->glyph->bitmap;
  // FreeType's bitmap has its top-left corner at (pen + bitmap_left, baseline - bitmap_top).
  const int ox = ours.left + face->glyph->bitmap_left;
  // (ox, oy) is where FreeType's top-left pixel falls in our bitmap. With top = 13 and bitmap_top
  // = 12, oy is 1: its row 0 is our row 1.
  const int oy = ours.top - face->glyph->bitmap_top;
  uint64_t ft_ink = 0;
  for (uint32_t y = 0; y < ours.raster.height(); ++y) {
    for (uint32_t x = 0; x < ours.raster.width; ++x) {
      // Negative in our margin, where the expected coverage is 0; hence the signed type.
      const int fx = static_cast<int>(x) - ox, fy = static_cast<int>(y) - oy;
      const bool inside = fx >= 0 && fy >= 0 && fx < static_cast<int>(ft.width) && fy < static_cast<int>(ft.rows);
      // Rows are pitch bytes apart, which may be more than the width.
      const uint8_t expected = inside ? ft.buffer[fy * ft.pitch + fx] : 0;
      ft_ink += expected;
      ASSERT_EQ(at(ours, x, y), expected) << x << "," << y;
    }
  }
  // Every pixel FreeType inked is inside our box.
  uint64_t all = 0;
  for (uint32_t y = 0; y < ft.rows; ++y) {
    for (uint32_t x = 0; x < ft.width; ++x) all += ft.buffer[y * ft.pitch + x];
  }
  // The loop above visits our box alone, so ink FreeType put outside it would go unnoticed without
  // this total.
  EXPECT_EQ(ft_ink, all);
  EXPECT_GT(all, 0u);
  done_face(face);
}

TEST(GlyphRasterTest, PhaseMovesTheInkByItsFraction) {
  auto item = load("DejaVuSans.ttf");
  const uint32_t glyph = glyph_of(*item, 'l');
  const PlacedRaster p0 = raster_glyph(item, glyph, 12, 0, 0);
  const PlacedRaster p1 = raster_glyph(item, glyph, 12, 1, 0);  // 12 px has four phases
  // Phase 1 of 4 is a quarter pixel. The tolerance leaves room for coverage being rounded to 8
  // bits.
  EXPECT_NEAR(ink_centroid_from_pen(p1) - ink_centroid_from_pen(p0), 0.25, 0.03);
  EXPECT_LE(p1.raster.width, p0.raster.width + 1);
  // The shift lives in the ink and not in the placement, so the pen offset must be the same for
  // both phases.
  EXPECT_EQ(p0.left, p1.left);
}

TEST(GlyphRasterTest, SpaceHasNoBitmapAndNoOffsets) {
  auto item = load("DejaVuSans.ttf");
  // Non-zero phases, to show that they leave no trace in the offsets of a glyph without a box.
  const PlacedRaster r = raster_glyph(item, glyph_of(*item, ' '), 16, 1, 1);
  EXPECT_TRUE(r.raster.bytes.empty());
  EXPECT_EQ(r.raster.width, 0u);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
}

TEST(GlyphRasterTest, EmojiIsPremultipliedRgbaSittingAnEighthLower) {
  auto item = load("NotoColorEmoji.ttf");
  ASSERT_TRUE(item->is_emoji);
  const uint32_t glyph = glyph_of(*item, 0x1F600);
  ASSERT_NE(glyph, 0u);
  const PlacedRaster r = raster_glyph(item, glyph, 24, 0, 0);
  ASSERT_EQ(r.raster.format, RasterFormat::Rgba);
  const auto box = glyph_bounds(*item, glyph, 24);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(r.raster.width, static_cast<uint32_t>(std::ceil(box->right - box->left)));
  // An alpha glyph with this box would have top = -rnd(box top); the colour one is px / 8 = 3 less.
  EXPECT_EQ(r.top, -static_cast<int>(std::round(box->top)) - 3);
  uint64_t alpha = 0, red = 0, blue = 0;
  for (size_t i = 0; i < r.raster.bytes.size(); i += 4) {
    const uint8_t* p = &r.raster.bytes[i];
    // Premultiplied colour cannot exceed its alpha; straight colour would break this at
    // translucent edges.
    ASSERT_LE(p[0], p[3]);
    ASSERT_LE(p[1], p[3]);
    ASSERT_LE(p[2], p[3]);
    alpha += p[3];
    red += p[0];
    blue += p[2];
  }
  EXPECT_GT(alpha, 24u * 24 * 255 / 4);  // the face fills a good part of the box
  EXPECT_GT(red, 2 * blue);              // and it is yellow, not gray
}

TEST(GlyphRasterTest, VariableFaceIsDrawnAtTheItemsWeight) {
  // Two weights of one variable file, drawn in turn, so a weight that was ignored or shared
  // between the items would give equal ink.
  auto light = load("Inter-roman.var.ttf", 300);
  auto bold = load("Inter-roman.var.ttf", 700);
  const uint32_t glyph = glyph_of(*light, 'H');
  const uint64_t light_ink = ink(raster_glyph(light, glyph, 24, 0, 0));
  const uint64_t bold_ink = ink(raster_glyph(bold, glyph, 24, 0, 0));
  // Bold must have over one and a half times the light ink, a gap too wide for rounding to
  // explain.
  EXPECT_GT(bold_ink, light_ink * 3 / 2);
}

}  // namespace
}  // namespace kgui::glyph_raster_test
