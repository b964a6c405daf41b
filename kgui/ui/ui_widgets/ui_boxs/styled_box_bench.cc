// Recording 10,000 styled boxes (40 x 24, corner radius 6, a 1-unit border, a shadow of blur 4 at (0, 2)) per
// frame: each box's place (geometry caches) and render (shadow, fill, border ring) into a record-only context,
// in a 1200 x 800 window. Against cairo drawing the same boxes into a 1200 x 800 image surface in this program.
//
// - BM_StyledBoxes/scale_change:0: warm caches: the outline and ring are reused, only the recording runs;
// - BM_StyledBoxes/scale_change:1: the UI scale flips between 1 and 2 every frame, so every box rebuilds its
//   outline and border ring (the first frame after a zoom or a move to another display);
// - BM_CairoStyledBoxes: per box a rounded path filled for the shadow (cairo has no blur: a translucent copy
//   at the offset), filled for the background and stroked for the border, anti-aliased, into pixels.
// The work differs in kind: ours records vertices for the GPU, cairo rasterises. items_per_second counts boxes
// (us per box = 10^6 / items_per_second).

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"

namespace kgui::styled_box_bench {
namespace {

constexpr int kBoxes = 10'000;
constexpr int kPerRow = 100;
constexpr float kW = 40;
constexpr float kH = 24;
constexpr float kRadius = 6;
constexpr float kBorder = 1;
constexpr float kBlur = 4;
constexpr Vec2 kShadowOffset{0, 2};
constexpr int kWidth = 1200;
constexpr int kHeight = 800;

Rect box_rect(int i) {
  const float x = static_cast<float>(i % kPerRow) * 12;
  const float y = static_cast<float>(i / kPerRow) * 8;
  return Rect{x, y, x + kW, y + kH};
}

BoxStyle bench_style() {
  BoxStyle s;
  s.radius = BorderRadius{kRadius, kRadius, kRadius, kRadius};
  s.bg = ThemeColor::val(Color{240, 240, 250, 255});
  s.border = BoxBorder{.color = ThemeColor::val(Color{90, 90, 120, 255}), .width = kBorder};
  s.shadow = BoxShadow{.offset = kShadowOffset, .color = Color{0, 0, 0, 60}, .blur_radius = kBlur};
  return s;
}

void BM_StyledBoxes(benchmark::State& state) {
  const bool scale_change = state.range(0) != 0;
  UiContextData ctx(kWidth, kHeight, 1);
  std::vector<UiWidgetBox> boxes;
  boxes.reserve(kBoxes);
  for (int i = 0; i < kBoxes; ++i) {
    boxes.push_back(StyledBoxRaw::new_boxed(StyledBoxRawProps{.style = bench_style()}));
    boxes.back().layout_wrapper(box_rect(i), ctx);
  }
  auto frame = [&] {
    begin_frame_reset(ctx);
    ctx.begin_render_step();
    for (int i = 0; i < kBoxes; ++i) {
      const Rect r = box_rect(i);
      boxes[i].place_wrapper(UiWidgetRect{r, r}, ctx);
    }
    clear_row_clip_stacks(ctx);
    for (UiWidgetBox& b : boxes) b.render_wrapper(ctx);
    ctx.flush_current_row();
  };
  for (int i = 0; i < 3; ++i) frame();
  float scale = 1;
  for (auto _ : state) {
    if (scale_change) {
      scale = scale == 1 ? 2 : 1;
      ctx.meta.set_window_scale(scale);
      // The same logical window at either scale, so both frames record the same boxes.
      ctx.meta.viewport_width = kWidth;
      ctx.meta.viewport_height = kHeight;
    }
    frame();
    benchmark::DoNotOptimize(ctx.render_buffers.colored.data());
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["vertices"] = static_cast<double>(ctx.render_buffers.colored.size());
}
BENCHMARK(BM_StyledBoxes)->ArgName("scale_change")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void rounded_path(cairo_t* cr, Rect r) {
  const double k = kRadius;
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right - k, r.top + k, k, -M_PI / 2, 0);
  cairo_arc(cr, r.right - k, r.bottom - k, k, 0, M_PI / 2);
  cairo_arc(cr, r.left + k, r.bottom - k, k, M_PI / 2, M_PI);
  cairo_arc(cr, r.left + k, r.top + k, k, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void BM_CairoStyledBoxes(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_line_width(cr, kBorder);
  for (auto _ : state) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    for (int i = 0; i < kBoxes; ++i) {
      const Rect r = box_rect(i);
      cairo_set_source_rgba(cr, 0, 0, 0, 60 / 255.0);
      rounded_path(cr, Rect{r.left + kShadowOffset.x, r.top + kShadowOffset.y, r.right + kShadowOffset.x,
                            r.bottom + kShadowOffset.y});
      cairo_fill(cr);
      rounded_path(cr, r);
      cairo_set_source_rgba(cr, 240 / 255.0, 240 / 255.0, 250 / 255.0, 1);
      cairo_fill(cr);
      cairo_set_source_rgba(cr, 90 / 255.0, 90 / 255.0, 120 / 255.0, 1);
      // The ring lies inside the box, as ours does: the path inset by half the line width.
      rounded_path(cr, Rect{r.left + kBorder / 2, r.top + kBorder / 2, r.right - kBorder / 2, r.bottom - kBorder / 2});
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoStyledBoxes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kgui::styled_box_bench
