// Labels in a flex layout's frame: 1,000 labels, each measured at 20 trial widths and placed at the last, cold
// (new labels: every width shapes or wraps anew) and warm (the same labels and widths again: the size cache
// answers). Against Pango on the same font files: a layout per label, its width set and its size asked at the
// same 20 widths. And the selection runs of a 10 kB paragraph (ours: `select_to` building the runs; Pango:
// `index_to_pos` of both ends and the x ranges of every line between).
//
// Counters: `s_per_label` (seconds per label), `cache_entries` (our size caches' entries, all labels, after the
// last frame: the layouts a frame keeps for the next one), `shapings_per_frame` (text runs shaped per frame).

#include <benchmark/benchmark.h>
#include <pango/pangoft2.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "kgui/testing/pango_peer.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/text_samples.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/font/native_font/shaped_run_count.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

constexpr int kLabels = 1000;
constexpr int kTrials = 20;

float trial_width(int k) { return 40.0f + 9.5f * static_cast<float>(k); }

// Label i of a script: 0 Latin, 1 CJK, 2 mixed bidi (Latin, Hebrew, Arabic, digits).
std::string label_text(int64_t script, int i) {
  switch (script) {
    case 0: return fmt::format("Scene {} settings and tiles", i);
    case 1: return fmt::format("场景{}的设置与骨牌", i);
    default: return fmt::format("Level {} \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 {}", i, i * 7);
  }
}

std::vector<TextRaw> make_labels(int64_t script, UiContextData& ctx) {
  std::vector<TextRaw> labels;
  labels.reserve(kLabels);
  for (int i = 0; i < kLabels; ++i) {
    labels.push_back(TextRaw::from_ui_str(UiStr(label_text(script, i))));
    labels.back().prepare(ctx);
  }
  return labels;
}

void frame(std::vector<TextRaw>& labels, UiContextData& ctx) {
  float y = 0;
  for (TextRaw& t : labels) {
    UiLayoutInfo size;
    for (int k = 0; k < kTrials; ++k) size = t.measure({{0, y}, trial_width(k), kUnbounded}, ctx.meta);
    const Rect r{0, y, size.width, y + size.height};
    t.layout(r, ctx);
    t.place(UiWidgetRect{r, r}, ctx);
    y += size.height;
  }
}

size_t cached_layouts(const std::vector<TextRaw>& labels) {
  size_t n = 0;
  for (const TextRaw& t : labels) n += t.st.para_lay_cache.lay_cache.cache.len();
  return n;
}

void BM_LabelsFrame(benchmark::State& state) {
  set_font_registry_config(testing::pinned_font_config());
  const bool warm = state.range(1) != 0;
  UiContextData ctx(1280, 800, 1);
  std::vector<TextRaw> labels = make_labels(state.range(0), ctx);
  ctx.begin_render_step();
  if (warm) frame(labels, ctx);
  uint64_t shapings = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      labels = make_labels(state.range(0), ctx);
      ctx.begin_render_step();
      state.ResumeTiming();
    }
    const uint64_t before = shaped_run_count();
    frame(labels, ctx);
    shapings += shaped_run_count() - before;
  }
  state.counters["cache_entries"] = static_cast<double>(cached_layouts(labels));
  state.counters["shapings_per_frame"] =
      benchmark::Counter(static_cast<double>(shapings), benchmark::Counter::kAvgIterations);
  state.counters["s_per_label"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLabels,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LabelsFrame_Pango(benchmark::State& state) {
  const testing::PangoPeer peer;
  const bool warm = state.range(1) != 0;
  std::vector<PangoLayout*> layouts;
  auto build = [&] {
    for (PangoLayout* l : layouts) g_object_unref(l);
    layouts.clear();
    for (int i = 0; i < kLabels; ++i) layouts.push_back(peer.layout(label_text(state.range(0), i), trial_width(0)));
  };
  auto run = [&] {
    int w = 0, h = 0;
    for (PangoLayout* l : layouts) {
      for (int k = 0; k < kTrials; ++k) {
        pango_layout_set_width(l, static_cast<int>(trial_width(k) * PANGO_SCALE));
        pango_layout_get_pixel_size(l, &w, &h);
      }
    }
    benchmark::DoNotOptimize(w + h);
  };
  build();
  if (warm) run();
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      build();
      state.ResumeTiming();
    }
    run();
  }
  for (PangoLayout* l : layouts) g_object_unref(l);
  state.counters["s_per_label"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLabels,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const std::string& text_10k() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < 10'000) t += testing::text_sample_1k(1);
    return t;
  }();
  return text;
}

// Selections from a fixed anchor to ends spread over the paragraph (each end on a character start).
uint32_t end_at(const std::string& text, uint32_t i) {
  uint32_t o = (i * 7919) % static_cast<uint32_t>(text.size());
  while (o > 0 && (static_cast<unsigned char>(text[o]) & 0xC0) == 0x80) --o;
  return o;
}

void BM_SelectionRuns10k(benchmark::State& state) {
  set_font_registry_config(testing::pinned_font_config());
  UiContextData ctx(1280, 800, 1);
  TextRaw t = TextRaw::from_ui_str(UiStr(text_10k()));
  t.prepare(ctx);
  const UiLayoutInfo size = t.measure({{0, 0}, 400, kUnbounded}, ctx.meta);
  const Rect r{0, 0, 400, size.height};
  ctx.begin_render_step();
  t.layout(r, ctx);
  t.place(UiWidgetRect{r, r}, ctx);
  t.st.select_start.bytes = 0;
  uint32_t i = 0;
  size_t runs = 0;
  for (auto _ : state) {
    t.select_to(end_at(text_10k(), ++i), ctx.meta);
    runs += t.st.selections.size();
  }
  state.counters["runs"] = benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kAvgIterations);
}

void BM_SelectionRuns10k_Pango(benchmark::State& state) {
  const testing::PangoPeer peer;
  const std::string& text = text_10k();
  PangoLayout* l = peer.layout(text, 400);
  pango_layout_get_line_count(l);
  uint32_t i = 0;
  size_t runs = 0;
  for (auto _ : state) {
    const int end = static_cast<int>(end_at(text, ++i));
    PangoRectangle a, b;
    pango_layout_index_to_pos(l, 0, &a);
    pango_layout_index_to_pos(l, end, &b);
    int line = 0, x = 0;
    pango_layout_index_to_line_x(l, end, false, &line, &x);
    for (int k = 0; k <= line; ++k) {
      PangoLayoutLine* pl = pango_layout_get_line_readonly(l, k);
      int* ranges = nullptr;
      int n = 0;
      pango_layout_line_get_x_ranges(pl, 0, end, &ranges, &n);
      runs += static_cast<size_t>(n);
      g_free(ranges);
    }
    benchmark::DoNotOptimize(a.x + b.x);
  }
  g_object_unref(l);
  state.counters["runs"] = benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kAvgIterations);
}

// Arguments: the script (0 Latin, 1 CJK, 2 mixed bidi), cold (0) or warm (1).
BENCHMARK(BM_LabelsFrame)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsFrame_Pango)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectionRuns10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionRuns10k_Pango)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui
