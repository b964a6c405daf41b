// Paragraph layout of 1 KiB texts against Pango on the same font files (the pinned fontconfig
// configuration): the first layout, which shapes, and a relayout at a new width, which for us only fills
// and closes lines again. Pango lays out with `pango_layout_set_width` and is asked for its line count.

#include <benchmark/benchmark.h>
#include <pango/pangoft2.h>

#include <string>

#include "kgui/testing/pango_peer.h"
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

using testing::PangoPeer;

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

// Hit testing of a selectable paragraph of about 100 lines of mixed Latin and Arabic (sample 1 repeated):
// building the hit-test lines and caret tables for every line, and the two point queries against Pango's
// on the same text, font files and width.
const std::string& mixed_100_lines() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 9; ++i) t += testing::text_sample_1k(1);
    return t;
  }();
  return text;
}

TextParagraph& mixed_paragraph() {
  static TextParagraph* p = [] {
    setup_registry();
    auto* para = new TextParagraph;
    para->selectable = true;
    para->set_text(mixed_100_lines());
    para->relayout(kWidths[0]);
    return para;
  }();
  return *p;
}

void BM_HitLinesBuild(benchmark::State& state) {
  TextParagraph& p = mixed_paragraph();
  state.counters["lines"] = static_cast<double>(p.paras[0].lines.size());
  for (auto _ : state) {
    p.layout_lines();
    benchmark::DoNotOptimize(p.paras[0].c_xs.data());
  }
}

void BM_OffsetAtPoint(benchmark::State& state) {
  TextParagraph& p = mixed_paragraph();
  uint32_t i = 0;
  for (auto _ : state) {
    ++i;
    benchmark::DoNotOptimize(p.offset_at_point(static_cast<float>(i * 37 % 400), static_cast<float>(i * 11 % 2400)));
  }
}

void BM_CaretPos(benchmark::State& state) {
  TextParagraph& p = mixed_paragraph();
  const auto n = static_cast<uint32_t>(p.text.size());
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t o = (++i * 7919) % n;
    while (o > 0 && (static_cast<unsigned char>(p.text[o]) & 0xC0) == 0x80) --o;
    benchmark::DoNotOptimize(p.caret_pos(o));
  }
}

void BM_OffsetAtPoint_Pango(benchmark::State& state) {
  const PangoPeer peer;
  PangoLayout* l = peer.layout(mixed_100_lines(), kWidths[0]);
  pango_layout_get_line_count(l);
  uint32_t i = 0;
  int index = 0, trailing = 0;
  for (auto _ : state) {
    ++i;
    pango_layout_xy_to_index(l, static_cast<int>(i * 37 % 400) * PANGO_SCALE,
                             static_cast<int>(i * 11 % 2400) * PANGO_SCALE, &index, &trailing);
    benchmark::DoNotOptimize(index);
  }
  g_object_unref(l);
}

void BM_CaretPos_Pango(benchmark::State& state) {
  const PangoPeer peer;
  const std::string& text = mixed_100_lines();
  PangoLayout* l = peer.layout(text, kWidths[0]);
  pango_layout_get_line_count(l);
  const auto n = static_cast<uint32_t>(text.size());
  uint32_t i = 0;
  PangoRectangle pos;
  for (auto _ : state) {
    uint32_t o = (++i * 7919) % n;
    while (o > 0 && (static_cast<unsigned char>(text[o]) & 0xC0) == 0x80) --o;
    pango_layout_index_to_pos(l, static_cast<int>(o), &pos);
    benchmark::DoNotOptimize(pos);
  }
  g_object_unref(l);
}

BENCHMARK(BM_HitLinesBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OffsetAtPoint);
BENCHMARK(BM_OffsetAtPoint_Pango);
BENCHMARK(BM_CaretPos);
BENCHMARK(BM_CaretPos_Pango);

// The samples of text_samples.h: 0 Latin, 1 Arabic with Latin, 2 CJK with emoji.
BENCHMARK(BM_ParagraphFirstLayout)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParagraphFirstLayout_Pango)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParagraphRelayout)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParagraphRelayout_Pango)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui
