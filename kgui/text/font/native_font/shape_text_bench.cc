// Shaping a line of 80 characters with fallback, beside Pango on the same pinned font configuration
// (pango_layout_set_text then pango_layout_get_pixel_extents: itemising, font fallback and shaping) and raw
// hb_shape on one font that covers the line as the floor. Cold: the first call on a new registry (Pango: a
// new font map); warm: the same registry again.
//
// One run on the shared 8-core machine under a load average of about 34 (wall time per line; CPU time in
// brackets), `taskset -c 2-7 build/kgui/kgui_bench --benchmark_filter=ShapeLine`:
//   Latin:            cold 8.4 ms (1.7)   warm 204 us (47)   Pango cold 14.8 ms (3.2)  warm 155 us (41)  hb_shape 35 us
//   (15) Arabic:           cold 15.5 ms (4.3)  warm 741 us (226)  Pango cold 23.7 ms (4.3)  warm 181 us (45)  hb_shape
//   41 us (18) CJK+emoji+Latin:  cold 221 ms (41)    warm 4.5 ms (1.2)  Pango cold 96 ms (15.8)   warm 425 us (134)
//   hb_shape 24 us (12)
// The warm cost above Pango's was then glyph boxes (a FreeType size and an outline load per glyph) and, with
// fallback, the acceptance shaping of every grapheme a segment grows over; the cold mixed line adds the
// system queries of the fallback search (Pango sorts the fonts once per font set).
// Since faces keep their recent FreeType sizes, a glyph box costs only its outline load. Warm, before and after
// in one build on the same machine (load about 33, `taskset -c 5-7`, mean of 3, wall (CPU)): Latin 202 us
// (77) -> 44 us (37); Arabic 861 us (354) -> 254 us (196); CJK+emoji+Latin 4.09 ms (1.75) -> 1.08 ms (0.90);
// Pango warm in the same run: 61 us (26), 56 us (26), 288 us (116).

#include <benchmark/benchmark.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <string>
#include <vector>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/shape_text.h"

namespace kgui::shape_text_bench {
namespace {

std::string repeat_to(const std::vector<std::string>& words, size_t chars) {
  std::string line;
  size_t count = 0;
  for (size_t i = 0; count < chars; ++i) {
    const std::string& w = words[i % words.size()];
    for (size_t pos = 0; pos < w.size() && count < chars;) {
      auto lead = static_cast<uint8_t>(w[pos]);
      size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      line.append(w, pos, len);
      pos += len;
      ++count;
    }
  }
  return line;
}

struct Line {
  std::string text;
  uint8_t level;
  const char* font_file;  // covers the whole line, for raw hb_shape
};

const Line& line(int which) {
  static const Line lines[] = {
      {repeat_to({"The quick brown fox jumps over the lazy dog. "}, 80), 0, "NotoSans-Regular.ttf"},
      {repeat_to({"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 "},
                 80),
       1, "NotoSansArabic-Regular.ttf"},
      {repeat_to({"\xE4\xB8\xAD\xE6\x96\x87 ", "\xF0\x9F\x98\x80 ", "text ", "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B ",
                  "\xF0\x9F\x91\x8D "},
                 80),
       0, "NotoSansCJK-Regular.ttc"},
  };
  return lines[which];
}

void set_label(benchmark::State& state) {
  static const char* names[] = {"latin", "arabic", "cjk+emoji+latin"};
  state.SetLabel(names[state.range(0)]);
}

void shape_once(FontRegistry& registry, const Line& l) {
  TextShapedRes res;
  std::vector<uint8_t> levels(l.text.size(), l.level);
  auto data = registry.lock();
  shape_text_with_fallback(res, registry, *data, {}, l.text, levels, 16.0f);
  benchmark::DoNotOptimize(res.meta.total_width);
}

void BM_ShapeLine_Cold(benchmark::State& state) {
  const Line& l = line(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Registries are never destroyed (a loader may hold them); a cold call needs a new one.
    FontRegistry* registry = new FontRegistry(testing::pinned_font_config());
    state.ResumeTiming();
    shape_once(*registry, l);
  }
  set_label(state);
}
BENCHMARK(BM_ShapeLine_Cold)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_ShapeLine_Warm(benchmark::State& state) {
  const Line& l = line(static_cast<int>(state.range(0)));
  static FontRegistry* registry = new FontRegistry(testing::pinned_font_config());
  shape_once(*registry, l);
  for (auto _ : state) shape_once(*registry, l);
  set_label(state);
}
BENCHMARK(BM_ShapeLine_Warm)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

PangoLayout* new_layout(PangoFontMap* map, PangoContext** context) {
  *context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(*context);
  PangoFontDescription* desc = pango_font_description_from_string("sans 16px");
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  return layout;
}

PangoFontMap* new_pango_map() {
  PangoFontMap* map = pango_ft2_font_map_new();
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), testing::pinned_font_config());
  return map;
}

void pango_shape(PangoLayout* layout, const Line& l) {
  pango_layout_set_text(layout, l.text.data(), static_cast<int>(l.text.size()));
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  benchmark::DoNotOptimize(logical.width);
}

void BM_ShapeLine_Cold_Pango(benchmark::State& state) {
  const Line& l = line(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    PangoFontMap* map = new_pango_map();
    PangoContext* context;
    PangoLayout* layout = new_layout(map, &context);
    state.ResumeTiming();
    pango_shape(layout, l);
    state.PauseTiming();
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    state.ResumeTiming();
  }
  set_label(state);
}
BENCHMARK(BM_ShapeLine_Cold_Pango)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_ShapeLine_Warm_Pango(benchmark::State& state) {
  const Line& l = line(static_cast<int>(state.range(0)));
  PangoFontMap* map = new_pango_map();
  PangoContext* context;
  PangoLayout* layout = new_layout(map, &context);
  pango_shape(layout, l);
  for (auto _ : state) {
    pango_layout_set_text(layout, "", 0);  // the same text again would be kept
    pango_shape(layout, l);
  }
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(map);
  set_label(state);
}
BENCHMARK(BM_ShapeLine_Warm_Pango)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The floor: one hb_shape of the whole line with a face that covers it.
void BM_ShapeLine_RawHarfBuzz(benchmark::State& state) {
  const Line& l = line(static_cast<int>(state.range(0)));
  hb_blob_t* blob = hb_blob_create_from_file(testing::pinned_font_file(l.font_file).c_str());
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, 16 * 128, 16 * 128);
  hb_buffer_t* buffer = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, l.text.data(), static_cast<int>(l.text.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  set_label(state);
}
BENCHMARK(BM_ShapeLine_RawHarfBuzz)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui::shape_text_bench
