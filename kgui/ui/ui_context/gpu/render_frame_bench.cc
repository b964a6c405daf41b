// One frame of 1,000 rounded boxes (40 x 24, corner radius 6) in 20 rows of 50, each row under a clip of its
// own, in an 800 x 600 window at one device pixel per logical unit, against cairo filling the same boxes
// into an 800 x 600 image surface under the same clips.
//
// Ours, on lavapipe (a CPU rasteriser, 4x multisampling, then the copy into the frame texture):
// - BM_UiFrameRecordAndEncode: CPU only: the frame reset, the recording and encode_buffers (the upload is a
//   queued write);
// - BM_UiFrameOnGpu: the whole frame: recording, upload, render_frame_to_gpu and the wait for the GPU.
//   `draw_calls` counts the draws the frame issues (one per box strip).
// cairo: anti-aliased fills of the rounded paths (the default antialiasing), one fill per box.

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kgpu/testing/gpu_fixture.h"
#include "kgui/testing/rounded_box_strip.h"
#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"

namespace kgui::render_frame_bench {
namespace {

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
constexpr int kRows = 20;
constexpr int kPerRow = 50;
constexpr float kBoxW = 40;
constexpr float kBoxH = 24;
constexpr float kRadius = 6;
constexpr int kArcSteps = 8;   // per corner
constexpr float kPitchX = 16;  // boxes overlap: 50 of them span the width
constexpr float kPitchY = 30;

Color box_color(int i) { return Color{uint8_t(40 + i % 200), uint8_t(90 + i % 120), 200, 230}; }

class BenchTarget final : public FrameTarget {
 public:
  explicit BenchTarget(const kgpu::Device& device)
      : texture_(kgpu::testing::must(
            device.create_texture({.label = "bench frame",
                                   .size = {kWidth, kHeight, 1},
                                   .usage = kgpu::TextureUsage::RenderAttachment | kgpu::TextureUsage::CopyDst}))) {}
  kgpu::Result<AcquiredFrame> acquire() override {
    return AcquiredFrame{texture_, false, [] {}};
  }
  std::function<void()> retry() const override {
    return [] {};
  }

 private:
  kgpu::Texture texture_;
};

struct Window {
  Window() : ctx(kWidth, kHeight, 1) {
    const kgpu::testing::Gpu& g = kgpu::testing::gpu();
    ctx.gpu = std::make_unique<UiGpu>(kgpu::testing::must(create_ui_pipelines(
        g.device, g.queue, kgpu::TextureFormat::Rgba8Unorm, {{0, 0}, {kWidth, kHeight}}, 0.5f, ctx.meta)));
  }
  UiContextData ctx;
  std::vector<Vec2> strip = testing::rounded_box_strip(kBoxW, kBoxH, kRadius, kArcSteps);
};

void record_and_encode(Window& w) {
  UiContextData& ctx = w.ctx;
  begin_frame_reset(ctx);
  ctx.begin_render_step();
  for (int r = 0; r < kRows; ++r) {
    ctx.select_row(0, static_cast<uint32_t>(r));
    const float y = static_cast<float>(r) * kPitchY;
    auto clip = ctx.push_clip({0, y, static_cast<float>(kWidth), y + kBoxH});
    for (int i = 0; i < kPerRow; ++i) {
      ctx.push_strip_points(w.strip, {static_cast<float>(i) * kPitchX, y}, box_color(r * kPerRow + i));
    }
    ctx.restore_clip(clip);
  }
  ctx.encode_buffers();
}

void BM_UiFrameRecordAndEncode(benchmark::State& state) {
  Window w;
  for (auto _ : state) record_and_encode(w);
  state.SetItemsProcessed(state.iterations() * kRows * kPerRow);
}
BENCHMARK(BM_UiFrameRecordAndEncode)->Unit(benchmark::kMicrosecond);

void BM_UiFrameOnGpu(benchmark::State& state) {
  Window w;
  BenchTarget target(w.ctx.gpu->device);
  int64_t draws = 0;
  for (auto _ : state) {
    record_and_encode(w);
    draws = 0;
    for (const RenderRow& row : w.ctx.layers[0].rows) {
      for (const RenderOp& op : row.ops) draws += op.kind == RenderOpKind::ColoredStrip ? 1 : 0;
    }
    if (!render_frame_to_gpu(w.ctx, target)) state.SkipWithError("frame skipped");
    kgpu::testing::must(w.ctx.gpu->device.poll(kgpu::PollMode::Wait));
  }
  state.counters["draw_calls"] = static_cast<double>(draws);
  state.SetItemsProcessed(state.iterations() * kRows * kPerRow);
}
BENCHMARK(BM_UiFrameOnGpu)->Unit(benchmark::kMillisecond);

// A frame of 50 boxes (100 x 40, corners of radius 6) with shadows blurred by 8, in 5 rows of 10: drawn from
// the cached blurred corner in nine slices (arg 0: equal radii), or blurred on the GPU each frame (arg 1: one
// radius differs by a hundredth, which takes the per-frame blur). The corner is built before timing starts.
void BM_ShadowedBoxesOnGpu(benchmark::State& state) {
  Window w;
  BenchTarget target(w.ctx.gpu->device);
  const bool per_frame = state.range(0) == 1;
  BoxStyle style;
  style.radius = {6, 6, 6, per_frame ? 5.99f : 6};
  style.shadow = {{0, 2}, Color{0, 0, 0, 90}, 8, BoxShadowKind::Shadow};
  std::vector<Vec2> outline;
  rounded_rect_outline({0, 0, 100, 40}, w.ctx.meta, outline, 6);
  int64_t passes = 0;
  for (auto _ : state) {
    UiContextData& ctx = w.ctx;
    begin_frame_reset(ctx);
    ctx.begin_render_step();
    for (int i = 0; i < 50; ++i) {
      const float x = 20 + static_cast<float>(i % 10) * 76, y = 30 + static_cast<float>(i / 10) * 110;
      ctx.render_box_style(style, {x, y, x + 100, y + 40}, outline, outline.size());
    }
    ctx.encode_buffers();
    passes = 0;
    for (const RenderOp& op : ctx.layers[0].rows[0].ops) passes += op.kind == RenderOpKind::Shadow ? 3 : 0;
    if (!render_frame_to_gpu(ctx, target)) state.SkipWithError("frame skipped");
    kgpu::testing::must(ctx.gpu->device.poll(kgpu::PollMode::Wait));
  }
  state.counters["extra_passes"] = static_cast<double>(passes);
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ShadowedBoxesOnGpu)->ArgName("per_frame_blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void rounded_box_path(cairo_t* cr, double x, double y) {
  const double r = kRadius;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + kBoxW - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + kBoxW - r, y + kBoxH - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + kBoxH - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void BM_CairoFrame(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_set_source_rgba(cr, 1, 1, 1, 220 / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (int r = 0; r < kRows; ++r) {
      const double y = r * kPitchY;
      cairo_save(cr);
      cairo_rectangle(cr, 0, y, kWidth, kBoxH);
      cairo_clip(cr);
      for (int i = 0; i < kPerRow; ++i) {
        const Color c = box_color(r * kPerRow + i);
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
        rounded_box_path(cr, i * kPitchX, y);
        cairo_fill(cr);
      }
      cairo_restore(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * kRows * kPerRow);
}
BENCHMARK(BM_CairoFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kgui::render_frame_bench
