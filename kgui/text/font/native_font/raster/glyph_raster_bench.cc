// Glyphs rasterised per second, and the text-run recording with a warm glyph cache.
//
// Glyph sets: the 95 printable ASCII characters of DejaVu Sans plus 500 CJK ideographs (U+4E00 on) of Noto Sans
// CJK, in alpha at 12, 16 and 24 px; 80 emoji (U+1F600 on) of Noto Color Emoji in colour at 24 px.
// - BM_RasterGlyph: ours (raster_glyph: box, outline at the phase-0 pen, coverage into our own buffer);
// - BM_FreeTypeRender: a plain FT_Load_Glyph + FT_Render_Glyph loop on one face (FreeType's own bitmap);
// - BM_CairoShowGlyphs: cairo_show_glyphs of each glyph into an A8 image surface; cairo keeps its own glyph
//   cache, so after the first pass this measures cached drawing.
// - BM_PushTextRun: microseconds per 1,000-glyph push_text_run whose glyphs are all cached (record-only
//   context); BM_CjkScreenAtlasPages: the atlas pages one 1920 x 1080 screen of 16 px CJK text needs.

#include <benchmark/benchmark.h>

#include <cairo-ft.h>
#include <cairo.h>

#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_data.h"
#include "kgui/text/font/native_font/raster/glyph_raster.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {
namespace {

std::shared_ptr<FontItem> load(std::string_view file) {
  static FontDataCache cache;
  auto data = open_font_data(cache, FontSource::file(testing::pinned_font_file(file)), /*remember=*/true);
  return *FontItem::from_data(std::move(*data), 0, 400);
}

struct GlyphSet {
  std::shared_ptr<FontItem> font;
  std::vector<uint32_t> glyphs;
};

std::vector<GlyphSet> glyph_sets(bool colour) {
  auto set = [](std::string_view file, uint32_t first, uint32_t count) {
    GlyphSet s{load(file), {}};
    for (uint32_t c = first; c < first + count; ++c) {
      if (uint32_t g = FT_Get_Char_Index(s.font->font, c)) s.glyphs.push_back(g);
    }
    return s;
  };
  if (colour) return {set("NotoColorEmoji.ttf", 0x1F600, 80)};
  return {set("DejaVuSans.ttf", 0x20, 95), set("NotoSansCJK-Regular.ttc", 0x4E00, 500)};
}

float px_of(const benchmark::State& state) { return static_cast<float>(state.range(0)); }
bool colour_of(const benchmark::State& state) { return state.range(1) != 0; }

void count_glyphs(benchmark::State& state, const std::vector<GlyphSet>& sets) {
  size_t n = 0;
  for (const GlyphSet& s : sets) n += s.glyphs.size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_RasterGlyph(benchmark::State& state) {
  const auto sets = glyph_sets(colour_of(state));
  for (auto _ : state) {
    for (const GlyphSet& s : sets) {
      for (uint32_t g : s.glyphs) benchmark::DoNotOptimize(raster_glyph(s.font, g, px_of(state), 0, 0));
    }
  }
  count_glyphs(state, sets);
}

void BM_FreeTypeRender(benchmark::State& state) {
  const auto sets = glyph_sets(colour_of(state));
  std::vector<FT_Face> faces;
  for (const GlyphSet& s : sets) {
    FT_Face f = new_face(s.font->data->bytes(), 0);
    if (FT_IS_SCALABLE(f)) {
      FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(px_of(state) * 64), 72, 72);
    } else {
      FT_Select_Size(f, 0);
    }
    faces.push_back(f);
  }
  const FT_Int32 flags = colour_of(state) ? FT_LOAD_COLOR : FT_LOAD_NO_HINTING;
  for (auto _ : state) {
    for (size_t i = 0; i < sets.size(); ++i) {
      for (uint32_t g : sets[i].glyphs) {
        FT_Load_Glyph(faces[i], g, flags);
        FT_Render_Glyph(faces[i]->glyph, FT_RENDER_MODE_NORMAL);
        benchmark::DoNotOptimize(faces[i]->glyph->bitmap.buffer);
      }
    }
  }
  count_glyphs(state, sets);
  for (FT_Face f : faces) done_face(f);
}

void BM_CairoShowGlyphs(benchmark::State& state) {
  const auto sets = glyph_sets(false);
  const int side = static_cast<int>(px_of(state)) * 2;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, side, side);
  cairo_t* cr = cairo_create(surface);
  std::vector<cairo_font_face_t*> faces;
  std::vector<FT_Face> ft_faces;
  for (const GlyphSet& s : sets) {
    ft_faces.push_back(new_face(s.font->data->bytes(), 0));
    faces.push_back(cairo_ft_font_face_create_for_ft_face(ft_faces.back(), FT_LOAD_NO_HINTING));
  }
  for (auto _ : state) {
    for (size_t i = 0; i < sets.size(); ++i) {
      cairo_set_font_face(cr, faces[i]);
      cairo_set_font_size(cr, px_of(state));
      for (uint32_t g : sets[i].glyphs) {
        cairo_glyph_t glyph{g, px_of(state) / 2, px_of(state)};
        cairo_show_glyphs(cr, &glyph, 1);
      }
    }
    cairo_surface_flush(surface);
  }
  count_glyphs(state, sets);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  for (cairo_font_face_t* f : faces) cairo_font_face_destroy(f);
  for (FT_Face f : ft_faces) done_face(f);
}

TextShapedRes ascii_run(const GlyphSet& s, size_t count, float px) {
  TextShapedRes run;
  run.meta.em = px;
  TextShapedGroup g;
  g.font = s.font;
  for (size_t i = 0; i < count; ++i) {
    g.pos_list.push_back({FontShapedInfo{1, s.glyphs[1 + i % (s.glyphs.size() - 1)], 0}, FontShapedPos{px * 0.6f}});
  }
  run.groups.push_back(std::move(g));
  return run;
}

void BM_PushTextRun(benchmark::State& state) {
  const GlyphSet ascii = glyph_sets(false)[0];
  UiContextData ctx(20000, 100, 1);  // wide enough for every glyph
  const TextShapedRes run = ascii_run(ascii, 1000, 16);
  ctx.push_text_run(0xFF000000, run, 0, 20000, 0, 20);  // warms the cache
  for (auto _ : state) {
    ctx.begin_render_step();
    ctx.push_text_run(0xFF000000, run, 0, 20000, 0, 20);
  }
  state.counters["vertices"] = static_cast<double>(ctx.render_buffers.textured.size());
}

void BM_CjkScreenAtlasPages(benchmark::State& state) {
  const GlyphSet cjk = glyph_sets(false)[1];
  for (auto _ : state) {
    UiContextData ctx(1920, 1080, 1);
    // 1080 / 20 = 54 lines of 1920 / 16 = 120 ideographs, cycling through the set.
    for (int line = 0; line < 54; ++line) {
      TextShapedRes run;
      run.meta.em = 16;
      TextShapedGroup g;
      g.font = cjk.font;
      for (int i = 0; i < 120; ++i) {
        g.pos_list.push_back(
            {FontShapedInfo{3, cjk.glyphs[(line * 120 + i) % cjk.glyphs.size()], 0}, FontShapedPos{16}});
      }
      run.groups.push_back(std::move(g));
      ctx.push_text_run(0xFF000000, run, 0, 1920, 0, 16.0f + 20.0f * line);
    }
    state.counters["glyphs_cached"] = static_cast<double>(ctx.glyph_cache.entries.size());
    state.counters["alpha_pages"] = static_cast<double>(ctx.glyph_cache.atlases[0].pages.size());
    double used = 0;
    for (const AtlasPage& p : ctx.glyph_cache.atlases[0].pages) used += p.live > 0;
    state.counters["alpha_pages_used"] = used;
  }
}

BENCHMARK(BM_RasterGlyph)->Args({12, 0})->Args({16, 0})->Args({24, 0})->Args({24, 1});
BENCHMARK(BM_FreeTypeRender)->Args({12, 0})->Args({16, 0})->Args({24, 0})->Args({24, 1});
BENCHMARK(BM_CairoShowGlyphs)->Args({12, 0})->Args({16, 0})->Args({24, 0});
BENCHMARK(BM_PushTextRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CjkScreenAtlasPages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kgui
