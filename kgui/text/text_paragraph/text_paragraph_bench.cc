// Paragraph layout of 1 KiB texts against Pango on the same font files (the pinned fontconfig
// configuration): the first layout, which shapes, and a relayout at a new width, which for us only fills
// and closes lines again. Pango lays out with `pango_layout_set_width` and is asked for its line count.

#include <benchmark/benchmark.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <string>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/text_samples.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/text_paragraph/text_paragraph.h"

namespace kgui {
namespace {

constexpr float kWidths[] = {400, 300};

void setup_registry() {
  static const bool once = [] {
    set_font_registry_config(testing::pinned_font_config());
    return true;
  }();
  (void)once;
}

void BM_ParagraphFirstLayout(benchmark::State& state) {
  setup_registry();
  const std::string& text = testing::text_sample_1k(state.range(0));
  for (auto _ : state) {
    TextParagraph p;
    p.set_text(text);
    p.relayout(kWidths[0]);
    benchmark::DoNotOptimize(p.height);
  }
}

void BM_ParagraphRelayout(benchmark::State& state) {
  setup_registry();
  TextParagraph p;
  p.set_text(testing::text_sample_1k(state.range(0)));
  p.relayout(kWidths[0]);
  size_t i = 0;
  for (auto _ : state) {
    p.relayout(kWidths[++i % 2]);
    benchmark::DoNotOptimize(p.height);
  }
}

struct PangoPeer {
  PangoPeer() {
    map = pango_ft2_font_map_new();
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), testing::pinned_font_config());
    context = pango_font_map_create_context(map);
    desc = pango_font_description_from_string("sans");
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
  }
  ~PangoPeer() {
    pango_font_description_free(desc);
    g_object_unref(context);
    g_object_unref(map);
  }
  PangoLayout* layout(const std::string& text, float width) const {
    PangoLayout* l = pango_layout_new(context);
    pango_layout_set_font_description(l, desc);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
    return l;
  }
  PangoFontMap* map;
  PangoContext* context;
  PangoFontDescription* desc;
};

void BM_ParagraphFirstLayout_Pango(benchmark::State& state) {
  const PangoPeer peer;
  const std::string& text = testing::text_sample_1k(state.range(0));
  for (auto _ : state) {
    PangoLayout* l = peer.layout(text, kWidths[0]);
    benchmark::DoNotOptimize(pango_layout_get_line_count(l));
    g_object_unref(l);
  }
}

void BM_ParagraphRelayout_Pango(benchmark::State& state) {
  const PangoPeer peer;
  PangoLayout* l = peer.layout(testing::text_sample_1k(state.range(0)), kWidths[0]);
  pango_layout_get_line_count(l);
  size_t i = 0;
  for (auto _ : state) {
    pango_layout_set_width(l, static_cast<int>(kWidths[++i % 2] * PANGO_SCALE));
    benchmark::DoNotOptimize(pango_layout_get_line_count(l));
  }
  g_object_unref(l);
}

// The samples of text_samples.h: 0 Latin, 1 Arabic with Latin, 2 CJK with emoji.
BENCHMARK(BM_ParagraphFirstLayout)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParagraphFirstLayout_Pango)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParagraphRelayout)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParagraphRelayout_Pango)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui
