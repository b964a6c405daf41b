// Single-line text queries against Pango on the same line and font files (the pinned fontconfig
// configuration): the position under an x (`index_at_x` against `pango_layout_xy_to_index`) and the caret x of
// a position (`x_of_index` against `pango_layout_index_to_pos`), on 200 and 2,000-byte lines of Latin and of
// Arabic with Latin.

#include <benchmark/benchmark.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <string>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/text_samples.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/text_line/text_line.h"

namespace kgui {
namespace {

// The sample's first `bytes` bytes, cut back to a character boundary.
std::string line_text(int64_t sample, int64_t bytes) {
  const std::string& s = testing::text_sample_1k(sample);
  // A sample shorter than the line is repeated.
  std::string t;
  while (t.size() < static_cast<size_t>(bytes)) t += s;
  // When `t` is exactly `bytes` long, t[n] is the string's terminating null, which is no
  // continuation byte, so nothing is cut. If byte 200 is the second byte of a two-byte letter, the
  // line ends at 199.
  size_t n = static_cast<size_t>(bytes);
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  return t.substr(0, n);
}

TextLine shaped_line(const std::string& text) {
  // The static runs its initializer on the first call only, and before the TextLine below, whose
  // constructor shapes at once and needs the pinned fonts.
  static const bool once = [] {
    set_font_registry_config(testing::pinned_font_config());
    return true;
  }();
  (void)once;
  return TextLine(text, FontProperties{}, 16.0f);
}

// `o` must lie within the text; both callers take it modulo the length. Both sides call this
// inside the timed loop, so its cost is in both results.
uint32_t char_start(const std::string& t, uint32_t o) {
  while (o > 0 && (static_cast<unsigned char>(t[o]) & 0xC0) == 0x80) --o;
  return o;
}

void BM_LineIndexAtX(benchmark::State& state) {
  const TextLine line = shaped_line(line_text(state.range(0), state.range(1)));
  const auto w = static_cast<uint32_t>(line.shape_res.meta.total_width);
  uint32_t i = 0;
  // The step of 37 spreads the points over the line, and the remainder keeps x below the width: at
  // width 1500, i = 41 gives 1517, so x is 17. Unsigned overflow of the product only wraps.
  for (auto _ : state) benchmark::DoNotOptimize(line.index_at_x(static_cast<float>(++i * 37 % w)));
}

void BM_LineXOfIndex(benchmark::State& state) {
  const TextLine line = shaped_line(line_text(state.range(0), state.range(1)));
  const auto n = static_cast<uint32_t>(line.text.size());
  uint32_t i = 0;
  // At 200 bytes the first offsets are 119 and 38, so successive queries jump about the line.
  for (auto _ : state) benchmark::DoNotOptimize(line.x_of_index(char_start(line.text, ++i * 7919 % n)));
}

// Owns one reference each to the map, context and layout, so it must stay uncopied: a copy's
// destructor would release them again.
struct PangoLine {
  explicit PangoLine(const std::string& t) : text(t) {
    map = pango_ft2_font_map_new();
    // Set before the context and layout exist, so that no font is looked up in another
    // configuration.
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), testing::pinned_font_config());
    context = pango_font_map_create_context(map);
    PangoFontDescription* desc = pango_font_description_from_string("sans");
    // An absolute size is in device units, not points, so it matches the 16.0f of `shaped_line`
    // whatever the resolution.
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
    layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, desc);
    // The layout keeps its own copy of the description.
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // Asking for the size makes Pango lay the text out here, outside the timed loop; the queries
    // then read a finished layout.
    pango_layout_get_pixel_size(layout, &width, nullptr);
  }
  ~PangoLine() {
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
  }
  std::string text;
  PangoFontMap* map;
  PangoContext* context;
  PangoLayout* layout;
  int width = 0;
};

void BM_LineIndexAtX_Pango(benchmark::State& state) {
  const PangoLine p(line_text(state.range(0), state.range(1)));
  const auto w = static_cast<uint32_t>(p.width);
  uint32_t i = 0;
  for (auto _ : state) {
    int index = 0, trailing = 0;
    // Pango takes x in its own units, PANGO_SCALE to a pixel; y = 0 is the top of the first line.
    pango_layout_xy_to_index(p.layout, static_cast<int>(++i * 37 % w) * PANGO_SCALE, 0, &index, &trailing);
    benchmark::DoNotOptimize(index + trailing);
  }
}

void BM_LineXOfIndex_Pango(benchmark::State& state) {
  const PangoLine p(line_text(state.range(0), state.range(1)));
  const auto n = static_cast<uint32_t>(p.text.size());
  uint32_t i = 0;
  for (auto _ : state) {
    PangoRectangle pos;
    // The text and the step are those of BM_LineXOfIndex, so both sides are asked for the same
    // offsets in the same order.
    pango_layout_index_to_pos(p.layout, static_cast<int>(char_start(p.text, ++i * 7919 % n)), &pos);
    benchmark::DoNotOptimize(pos.x);
  }
}

// Arguments: the sample (0 Latin, 1 Arabic with Latin), the line's length in bytes.
void lines(benchmark::internal::Benchmark* b) {
  for (int64_t sample : {0, 1}) {
    for (int64_t bytes : {200, 2000}) b->Args({sample, bytes});
  }
}

// All four share `lines`, so each result has a counterpart with the same sample and length.
BENCHMARK(BM_LineIndexAtX)->Apply(lines);
BENCHMARK(BM_LineIndexAtX_Pango)->Apply(lines);
BENCHMARK(BM_LineXOfIndex)->Apply(lines);
BENCHMARK(BM_LineXOfIndex_Pango)->Apply(lines);

}  // namespace
}  // namespace kgui
