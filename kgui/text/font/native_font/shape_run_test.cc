/*
 * Checks run shaping, glyph boxes and the buffer pool, mostly against real fonts from the pinned
 * test set. The shaping cases go through two helpers: one opens a font file as a font item through
 * a cache that lives across tests, the other shapes a byte range and copies out glyph ids and
 * clusters. Box tests compare with FreeType's own outline box, HarfBuzz's extents or hand-worked
 * rectangles, while the scale and pool tests need no font.
 */
#include "kgui/text/font/native_font/shape_run.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include FT_OUTLINE_H

#include "kgui/testing/pinned_font_config.h"

namespace kgui::shape_run_test {
namespace {

std::shared_ptr<FontItem> load(std::string_view file) {
  static FontDataCache cache;
  auto data = open_font_data(cache, FontSource::file(testing::pinned_font_file(file)), /*remember=*/true);
  EXPECT_TRUE(data.has_value());
  auto item = FontItem::from_data(std::move(*data), 0, 400);
  EXPECT_TRUE(item.has_value());
  return *item;
}

struct Shaped {
  std::vector<hb_codepoint_t> glyphs;
  std::vector<uint32_t> clusters;
};

// The glyph data is copied out because the infos array belongs to the buffer, and the local pool
// destroys its idle buffers when this returns.
Shaped shape(const FontItem& item, std::string_view text, uint32_t start, uint32_t end, bool rtl) {
  BufferPool pool;
  hb_buffer_t* buf = pool.take();
  ShapeInput input{text, 16.0f, hb_language_from_string("en-US", -1)};
  shape_run(input, item.face, start, end, buf, rtl);
  Shaped out;
  unsigned n = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buf, &n);
  for (unsigned i = 0; i < n; ++i) {
    out.glyphs.push_back(infos[i].codepoint);
    out.clusters.push_back(infos[i].cluster);
  }
  pool.give(buf);
  return out;
}

TEST(ShapeRunTest, ScaleAndPpemRoundAndSaturate) {
  struct Case {
    float size;
    int32_t scale;
    uint32_t ppem;
  } cases[] = {
      {12.0f, 1536, 12},
      {12.5f, 1600, 12},
      {-3.5f, -448, 0},
      {1e30f, std::numeric_limits<int32_t>::max(), std::numeric_limits<uint32_t>::max()},
      {-1e30f, std::numeric_limits<int32_t>::min(), 0},
      {std::nanf(""), 0, 0},
      {0.00390625f, 1, 0},  // 0.5 of a unit rounds away from zero
  };
  // 12.5 tells the two conversions apart: the scale keeps the fraction (12.5 x 128 = 1600) while
  // the ppem drops it (12).
  for (const Case& c : cases) {
    EXPECT_EQ(shape_scale(c.size), c.scale) << c.size;
    EXPECT_EQ(shape_ppem(c.size), c.ppem) << c.size;
  }
}

TEST(ShapeRunTest, SpecialGlyphsAndClusters) {
  auto sans = load("DejaVuSans.ttf");
  // An empty range gives no glyphs.
  EXPECT_TRUE(shape(*sans, "abc", 1, 1, false).glyphs.empty());
  // A character the face lacks is not found and keeps its cluster; clusters count from the range's start.
  Shaped missing = shape(*sans,
                         "xa\xE4\xB8\xAD"
                         "b",
                         1, 6, false);
  ASSERT_EQ(missing.glyphs.size(), 3u);
  EXPECT_NE(missing.glyphs[0], kNotFoundGlyph);
  EXPECT_EQ(missing.glyphs[1], kNotFoundGlyph);
  // The range starts at byte 1, so "a" is at 0, the three-byte character at 1 and "b" at 1 + 3 =
  // 4.
  EXPECT_EQ(missing.clusters, (std::vector<uint32_t>{0, 1, 4}));
  // A zero-width joiner is default-ignorable.
  Shaped zwj = shape(*sans,
                     "a\xE2\x80\x8D"
                     "b",
                     0, 5, false);
  // The joiner keeps a slot of its own in the buffer, so one glyph per character is expected from
  // these 1 + 3 + 1 bytes.
  ASSERT_EQ(zwj.glyphs.size(), 3u);
  EXPECT_EQ(zwj.glyphs[1], kInvisibleGlyph);
}

TEST(ShapeRunTest, RightToLeftRunComesInVisualOrder) {
  auto arabic = load("NotoSansArabic-Regular.ttf");
  std::string text = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";  // salam
  Shaped s = shape(*arabic, text, 0, static_cast<uint32_t>(text.size()), true);
  // Four letters may give only three glyphs, since lam and alef join into one ligature.
  ASSERT_GE(s.glyphs.size(), 3u);
  // Visual order puts the logical end first, so clusters may only fall or stay equal from left to
  // right, down to byte 0.
  for (size_t i = 1; i < s.clusters.size(); ++i) EXPECT_LE(s.clusters[i], s.clusters[i - 1]);
  EXPECT_EQ(s.clusters.back(), 0u);
  for (hb_codepoint_t g : s.glyphs) EXPECT_NE(g, kNotFoundGlyph);
}

TEST(ShapeRunTest, GlyphBoundsAreTheOutlineBoxWithAMargin) {
  auto sans = load("DejaVuSans.ttf");
  hb_codepoint_t a = 0, space = 0;
  hb_font_t* font = hb_font_create(sans->face);
  ASSERT_TRUE(hb_font_get_nominal_glyph(font, 'A', &a));
  ASSERT_TRUE(hb_font_get_nominal_glyph(font, ' ', &space));
  hb_font_destroy(font);

  // FreeType's own answer for "A" at 16 px, unhinted.
  FT_Face face;
  ASSERT_EQ(FT_New_Face(freetype_library(), testing::pinned_font_file("DejaVuSans.ttf").c_str(), 0, &face), 0);
  // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so this asks for 16 px per em.
  FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
  ASSERT_EQ(FT_Load_Glyph(face, a, FT_LOAD_NO_HINTING), 0);
  FT_BBox box;
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  FT_Done_Face(face);

  auto b = glyph_bounds(*sans, a, 16.0f);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->colored);
  EXPECT_FLOAT_EQ(b->left, box.xMin / 64.0f - 1);
  EXPECT_FLOAT_EQ(b->right, box.xMax / 64.0f + 1);
  // FreeType's y points up, so the highest point becomes the top with its sign turned: a yMax of
  // 640 would give -640 / 64 - 1 = -11.
  EXPECT_FLOAT_EQ(b->top, -box.yMax / 64.0f - 1);
  EXPECT_FLOAT_EQ(b->bottom, -box.yMin / 64.0f + 1);
  // HarfBuzz's extents give nearly the same box.
  auto p = parser_glyph_bounds(*sans, a, 16.0f);
  ASSERT_TRUE(p.has_value());
  EXPECT_NEAR(p->top, b->top, 0.1);
  EXPECT_NEAR(p->right, b->right, 0.1);

  // A space has no outline, so its box must be absent and not a box made of the margin alone.
  EXPECT_FALSE(glyph_bounds(*sans, space, 16.0f).has_value());
  EXPECT_FALSE(parser_glyph_bounds(*sans, space, 16.0f).has_value());
  EXPECT_FALSE(glyph_is_color_image(*sans, a));
}

TEST(ShapeRunTest, EmptyOrZeroWidthRectangles) {
  EXPECT_FALSE(bounds_from_rect(3, 4, 0, 0, false).has_value());
  // One zero side is not empty. With y up the rectangle spans -1 to 4, so the flipped box runs
  // from -4 - 1 = -5 to 1 + 1 = 2, and x from 2 - 1 to 2 + 1.
  auto thin = bounds_from_rect(2, -1, 0, 5, true);
  ASSERT_TRUE(thin.has_value());
  EXPECT_TRUE(thin->colored);
  EXPECT_FLOAT_EQ(thin->left, 1);
  EXPECT_FLOAT_EQ(thin->right, 3);
  EXPECT_FLOAT_EQ(thin->top, -5);
  EXPECT_FLOAT_EQ(thin->bottom, 2);
  // A negative height is put right by the swap.
  auto flipped = bounds_from_rect(0, 0, -4, -4, false);
  ASSERT_TRUE(flipped.has_value());
  EXPECT_LE(flipped->left, flipped->right);
  EXPECT_LE(flipped->top, flipped->bottom);
}

TEST(ShapeRunTest, ColourEmojiBoundsComeFromTheScaledStrike) {
  auto emoji = load("NotoColorEmoji.ttf");
  ASSERT_TRUE(emoji->is_emoji);
  Shaped s = shape(*emoji, "\xF0\x9F\x98\x80", 0, 4, false);  // U+1F600
  ASSERT_EQ(s.glyphs.size(), 1u);
  EXPECT_TRUE(glyph_is_color_image(*emoji, s.glyphs[0]));
  auto small = glyph_bounds(*emoji, s.glyphs[0], 16.0f);
  auto large = glyph_bounds(*emoji, s.glyphs[0], 64.0f);
  ASSERT_TRUE(small && large);
  EXPECT_TRUE(small->colored);
  // Without the margin, the box grows with the size.
  float w16 = small->right - small->left - 2, w64 = large->right - large->left - 2;
  EXPECT_GT(w16, 10.0f);
  EXPECT_LT(w16, 24.0f);
  // 64 / 16 = 4, but only once the two margin pixels, which do not scale, are taken off both
  // widths.
  EXPECT_NEAR(w64, 4 * w16, 0.01);
}

TEST(ShapeRunTest, PoolKeepsSixteenIdleBuffersAndReusesTheLast) {
  BufferPool pool;
  std::vector<hb_buffer_t*> taken;
  // Nothing is given back inside the loop, so the pool has to hand out 20 distinct buffers.
  for (int i = 0; i < 20; ++i) taken.push_back(pool.take());
  for (hb_buffer_t* b : taken) pool.give(b);
  EXPECT_EQ(pool.idle(), BufferPool::kMaxIdle);
  // Indices 0 to 15 fill the pool and the last four are not kept, so the most recent idle buffer
  // is number 15.
  EXPECT_EQ(pool.take(), taken[15]);
  pool.give(taken[15]);
}

}  // namespace
}  // namespace kgui::shape_run_test
