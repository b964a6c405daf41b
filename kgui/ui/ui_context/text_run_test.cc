/*
 * Feeds small shaped runs to push_text_run and checks the operations, quad positions and cache
 * entries that result. The helper run builds the shaped input by hand, while ops_of and
 * first_vertex read back what the first row recorded. Fonts are loaded once and shared, because
 * the cache keys hold a font's address. The last test renders to an offscreen window and looks at
 * the pixels instead.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui::text_run_test {
namespace {

constexpr uint32_t kBlack = 0xFF000000;
// Lies above the highest glyph id that push_text_run draws, 0x7FFFFFFE.
constexpr uint32_t kWhiteSpace = 0xFFFFFFFF;

std::shared_ptr<FontItem> load(std::string_view file) {
  static FontDataCache cache;
  auto data = open_font_data(cache, FontSource::file(testing::pinned_font_file(file)), /*remember=*/true);
  EXPECT_TRUE(data.has_value());
  auto item = FontItem::from_data(std::move(*data), 0, 400);
  EXPECT_TRUE(item.has_value());
  return *item;
}

// The static keeps one FontItem for the whole process, so a key built in a test has the same
// address as the one used for drawing.
const std::shared_ptr<FontItem>& sans() {
  static auto item = load("DejaVuSans.ttf");
  return item;
}
const std::shared_ptr<FontItem>& emoji() {
  static auto item = load("NotoColorEmoji.ttf");
  return item;
}
uint32_t glyph(const std::shared_ptr<FontItem>& f, uint32_t c) { return FT_Get_Char_Index(f->font, c); }

struct Glyph {
  uint32_t id;
  float advance;
};

// A run at `px`: one group per (font, glyphs); a null font makes a font-less group.
TextShapedRes run(float px, std::vector<std::pair<std::shared_ptr<FontItem>, std::vector<Glyph>>> groups) {
  TextShapedRes res;
  res.meta.em = px;
  for (auto& [font, glyphs] : groups) {
    TextShapedGroup g;
    g.font = font;
    // Only the advance is given, so each glyph sits right at the pen.
    for (const Glyph& gl : glyphs) g.pos_list.push_back({FontShapedInfo{1, gl.id, 0}, FontShapedPos{gl.advance}});
    res.groups.push_back(std::move(g));
  }
  return res;
}

struct Recorded {
  std::vector<RenderOpKind> kinds;
  std::vector<size_t> lengths;
};
Recorded ops_of(UiContextData& ctx) {
  Recorded r;
  for (const RenderOp& op : ctx.row(0, 0).ops) {
    r.kinds.push_back(op.kind);
    // Counts vertices, not glyphs: n quads in one strip take 4n + 2(n - 1).
    r.lengths.push_back(op.end - op.start);
  }
  return r;
}

// The first vertex of the text run's first op.
const TexturedVertex& first_vertex(UiContextData& ctx) {
  // at() throws if the run recorded nothing, where an unchecked index would read out of range.
  return ctx.render_buffers.textured.at(ctx.row(0, 0).ops.at(0).start);
}

TEST(TextRunTest, GlyphsOfOneTextureShareOneStrip) {
  const uint32_t a = glyph(sans(), 'A');
  for (auto [count, vertices] : {std::pair<int, size_t>{1, 4}, {3, 16}}) {
    UiContextData ctx(200, 100, 1);
    // The advance is a whole 10 px and the run starts at 0, so all the glyphs have the same phase.
    // Three of them take 3 x 4 + 2 x 2 = 16 vertices.
    ctx.push_text_run(kBlack, run(16, {{sans(), std::vector<Glyph>(count, Glyph{a, 10})}}), 0, 200, 0, 20);
    const Recorded r = ops_of(ctx);
    ASSERT_EQ(r.kinds, std::vector{RenderOpKind::AlphaGlyphs});
    EXPECT_EQ(r.lengths[0], vertices);
    EXPECT_EQ(ctx.glyph_cache.entries.size(), 1u);  // one bitmap serves every glyph at the same phase
  }
}

TEST(TextRunTest, PositionsSnapToPixelsWithTheFractionInThePhase) {
  const uint32_t a = glyph(sans(), 'A');
  struct Case {
    float px;
    bool moving;
    uint8_t x_phase;
    float drawn_x;  // the pen's device x the quad is placed from
    float baseline;
  } cases[] = {
      {14, false, 1, 10, 20},       // floor(0.6 x 3) = 1
      {40, false, 0, 10, 20},       // no phases from 32 px
      {14, true, 0, 10.6f, 20.4f},  // in motion: fractions kept, baseline not rounded
  };
  for (const Case& c : cases) {
    UiContextData ctx(200, 100, 1);
    ctx.meta.in_motion = c.moving;
    ctx.push_text_run(kBlack, run(c.px, {{sans(), {{a, 10}}}}), 0, 100, 10.6f, 20.4f);
    // The y phase is 0 in all three cases: at rest the baseline is rounded from 20.4 to 20, and in
    // motion no phases are used.
    const GlyphKey key{reinterpret_cast<uintptr_t>(sans().get()), a, glyph_size_key(c.px), c.x_phase, 0};
    const GlyphEntry* e = ctx.glyph_cache.find(key);
    ASSERT_NE(e, nullptr) << c.px << " " << c.moving;
    // A single entry shows that the glyph was not also cached under another phase.
    EXPECT_EQ(ctx.glyph_cache.entries.size(), 1u);
    const TexturedVertex& v = first_vertex(ctx);
    EXPECT_FLOAT_EQ(v.x, c.drawn_x - e->left) << c.px;
    EXPECT_FLOAT_EQ(v.y, c.baseline - e->top) << c.px;
  }
}

TEST(TextRunTest, ScaleMapsDevicePixelsToLogicalUnits) {
  UiContextData ctx(200, 100, 2);
  const uint32_t a = glyph(sans(), 'A');
  // At scale 2 the left of 5 and the baseline of 10 become 10 and 20 device pixels. The em of 32
  // is already in device pixels, and the quad is halved at the end.
  ctx.push_text_run(kBlack, run(32, {{sans(), {{a, 20}}}}), 0, 100, 5, 10);
  const GlyphEntry& e = ctx.glyph_cache.entries.begin()->second;
  const TexturedVertex& v = first_vertex(ctx);
  EXPECT_FLOAT_EQ(v.x, (10 - e.left) / 2.0f);
  EXPECT_FLOAT_EQ(v.y, (20 - e.top) / 2.0f);
}

TEST(TextRunTest, GlyphsAtTheBandsEdgesAreCulledBeforeAnyCacheWork) {
  const uint32_t a = glyph(sans(), 'A');
  struct Case {
    float x_shift;
    float advance;
    bool drawn;
  } cases[] = {
      {10, 10.0005f, false},  // ends within 0.001 of the band's left edge
      {10, 10.002f, true},
      {-49.9995f, 5, false},  // starts within 0.001 of the band's right edge (50)
      {-49.998f, 5, true},
  };
  for (const Case& c : cases) {
    UiContextData ctx(200, 100, 1);
    // A shift of 10 puts the glyph at x = -10. Its distance of 10 to the band's left edge reaches
    // 10.0005 - 0.001 = 9.9995, so it is culled. With an advance of 10.002 the limit is 10.001,
    // and it is drawn.
    ctx.push_text_run(kBlack, run(16, {{sans(), {{a, c.advance}}}}), c.x_shift, 50, 0, 20);
    // Counts cache entries, not operations, because a culled glyph must not even be rasterised.
    EXPECT_EQ(ctx.glyph_cache.entries.size(), c.drawn ? 1u : 0u) << c.x_shift << " " << c.advance;
  }
}

TEST(TextRunTest, WhiteSpaceMovesThePenOnly) {
  UiContextData ctx(200, 100, 1);
  const uint32_t a = glyph(sans(), 'A');
  ctx.push_text_run(kBlack, run(16, {{sans(), {{a, 10}, {kWhiteSpace, 5}, {a, 10}}}}), 0, 200, 0, 20);
  const Recorded r = ops_of(ctx);
  // Two quads and one join, 4 + 2 + 4: the white space adds no vertices.
  ASSERT_EQ(r.lengths, std::vector<size_t>{10});
  const auto& t = ctx.render_buffers.textured;
  const uint64_t start = ctx.row(0, 0).ops[0].start;
  // The first advance of 10 and the white space's 5 put the second glyph 15 further on.
  EXPECT_FLOAT_EQ(t[start + 6].x - t[start].x, 15);  // the second quad starts after the join
}

TEST(TextRunTest, ColourGlyphsDrawInTheirOwnOpAfterTheAlphaOnes) {
  UiContextData ctx(200, 100, 1);
  const auto r = run(24, {{sans(), {{glyph(sans(), 'A'), 15}}},
                          {emoji(), {{glyph(emoji(), 0x1F600), 28}}},
                          {sans(), {{glyph(sans(), 'g'), 15}}}});
  ctx.push_text_run(kBlack, r, 0, 200, 0, 30);
  const Recorded rec = ops_of(ctx);
  EXPECT_EQ(rec.kinds, (std::vector{RenderOpKind::AlphaGlyphs, RenderOpKind::RgbaGlyphs}));
  // "A" and "g" share a strip of ten vertices although the emoji stands between them, because each
  // format has its own batch and the alpha batch is flushed first.
  EXPECT_EQ(rec.lengths, (std::vector<size_t>{10, 4}));
}

TEST(TextRunTest, FontlessGlyphsShareOneBoxAndHugeOnesDrawFromTheirOwnTexture) {
  UiContextData ctx(2000, 1000, 1);
  // Three different ids, yet one entry is expected, since the key of a glyph without a font leaves
  // out the id.
  ctx.push_text_run(kBlack, run(16, {{nullptr, {{'x', 10}, {'y', 10}, {'z', 10}}}}), 0, 200, 0, 20);
  EXPECT_EQ(ctx.glyph_cache.entries.size(), 1u);
  // 64 is the size key expected for 16 px. Changing how glyph_size_key maps sizes breaks this
  // line.
  EXPECT_TRUE(ctx.glyph_cache.find({0, 0, 64, 0, 0}));
  // Drawn into the same context, so its operation follows the earlier one. The different kind
  // shows that this glyph does not come from an atlas.
  ctx.push_text_run(kBlack, run(900, {{nullptr, {{'x', 600}}}}), 0, 2000, 0, 900);  // 594 px wide
  EXPECT_EQ(ops_of(ctx).kinds, (std::vector{RenderOpKind::AlphaGlyphs, RenderOpKind::AlphaBitmap}));
}

TEST(TextRunTest, TextIsDrawnOnTheGpu) {
  testing::OffscreenWindow w(96, 40);
  const auto r = run(
      24, {{sans(), {{glyph(sans(), 'A'), 16}, {glyph(sans(), 'g'), 16}}}, {emoji(), {{glyph(emoji(), 0x1F600), 28}}}});
  // The run starts at x = 4, and the advances put "A" at 4 to 20, "g" at 20 to 36 and the emoji at
  // 36 to 64. The ranges searched below follow from these numbers.
  ASSERT_TRUE(w.render([&](UiContextData& ctx) { ctx.push_text_run(kBlack, r, 0, 96, 4, 28); }));
  w.write_png(::testing::TempDir() + "text_run.png");
  // Gray ink (r = g = b, dark) over the letters, colour over the emoji.
  auto find = [&](uint32_t x0, uint32_t x1, auto pred) {
    for (uint32_t y = 0; y < 40; ++y) {
      for (uint32_t x = x0; x < x1; ++x) {
        if (pred(w.pixel(x, y))) return true;
      }
    }
    return false;
  };
  auto dark_gray = [](kgpu::testing::Rgba p) { return p[0] < 100 && p[0] == p[1] && p[1] == p[2]; };
  // Blue must be more than 80 below red, which no gray pixel can meet, so smoothed letter edges do
  // not count.
  auto yellow = [](kgpu::testing::Rgba p) { return p[0] > 150 && p[1] > 100 && p[2] + 80 < p[0]; };
  EXPECT_TRUE(find(4, 20, dark_gray));   // "A"
  EXPECT_TRUE(find(20, 36, dark_gray));  // "g"
  EXPECT_FALSE(find(4, 36, yellow));
  EXPECT_TRUE(find(36, 66, yellow));  // the emoji
  // Past the end of the run nothing may be drawn.
  EXPECT_FALSE(find(70, 96, dark_gray));
}

}  // namespace
}  // namespace kgui::text_run_test
