// One steady frame of recording: 10,000 rectangles, 2,000 bitmaps and 1,000 rounded-rectangle strips (reset,
// record, close), against Dear ImGui's ImDrawList recording the same shapes into its own vertex and index
// buffers. Reported: time per recorded shape (items_per_second) and heap allocations per frame after warm-up
// (`allocs_per_frame`, operator new for ours, ImGui's allocator hooks for ImGui, both on one counter).
//
// The two recorders do not do the same work per shape, which the figures must be read with:
// - ours writes 4 vertices per rectangle and per bitmap (drawn as strips, no indices) and records one op per
//   strip and per bitmap; ImGui writes 4 vertices and 6 indices per rectangle and image and merges every
//   shape of one texture and clip into one draw command;
// - a rounded rectangle is a precomputed 36-vertex strip for us; ImGui builds the path from its arc table
//   and triangulates it as a convex fan on every call (no anti-aliasing fringe: the list's flags are off).

#include <benchmark/benchmark.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <vector>

#include "kgui/testing/rounded_box_strip.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kmedia/testing/allocation_counter.h"

namespace kgui::render_recording_bench {
namespace {

constexpr int kRects = 10'000;
constexpr int kBitmaps = 2'000;
constexpr int kRounded = 1'000;
constexpr int kShapes = kRects + kBitmaps + kRounded;
constexpr float kRadius = 6;
constexpr int kArcSteps = 8;  // per corner

float x_of(int i) { return static_cast<float>(i % 100) * 12; }
float y_of(int i) { return static_cast<float>(i / 100) * 7; }

void record_frame(UiContextData& ctx, const std::shared_ptr<const TextureBinding>& texture,
                  const std::vector<Vec2>& strip) {
  begin_frame_reset(ctx);
  clear_row_clip_stacks(ctx);
  ctx.begin_render_step();
  const Color color{40, 80, 120, 255};
  for (int i = 0; i < kRects; ++i) {
    ctx.push_rect(Rect{x_of(i), y_of(i), x_of(i) + 10, y_of(i) + 5}, color);
  }
  const Vec2 uv[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int i = 0; i < kBitmaps; ++i) {
    const float x = x_of(i);
    const float y = y_of(i);
    const Vec2 pos[4] = {{x, y}, {x, y + 16}, {x + 16, y}, {x + 16, y + 16}};
    ctx.push_bitmap(texture, uv, pos, color);
  }
  for (int i = 0; i < kRounded; ++i) ctx.push_strip_points(strip, Vec2{x_of(i), y_of(i)}, color);
  ctx.flush_current_row();
}

void BM_Recorder(benchmark::State& state) {
  UiContextData ctx(1200, 800, 1);
  auto texture = std::make_shared<TextureBinding>();
  const std::vector<Vec2> strip = testing::rounded_box_strip(40, 24, kRadius, kArcSteps);
  // Warm-up: arrays and rows reach their steady capacity.
  for (int i = 0; i < 3; ++i) record_frame(ctx, texture, strip);
  size_t allocations = 0;
  for (auto _ : state) {
    kmedia::testing::AllocationCounter counter;
    record_frame(ctx, texture, strip);
    allocations += counter.count();
    benchmark::DoNotOptimize(ctx.render_buffers.colored.data());
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["vertices"] =
      static_cast<double>(ctx.render_buffers.colored.size() + ctx.render_buffers.textured.size());
  state.counters["ops"] = static_cast<double>(ctx.layers[0].rows[0].ops.size());
}
BENCHMARK(BM_Recorder)->Unit(benchmark::kMicrosecond);

// ImGui's heap goes through operator new so that one counter sees both recorders.
void* imgui_alloc(size_t size, void*) { return ::operator new(size); }
void imgui_free(void* p, void*) { ::operator delete(p); }

void record_imgui_frame(ImDrawList& dl, ImTextureID texture) {
  dl._ResetForNewFrame();
  dl.PushClipRect(ImVec2(0, 0), ImVec2(1200, 800));
  dl.PushTextureID(texture);
  const ImU32 color = IM_COL32(40, 80, 120, 255);
  for (int i = 0; i < kRects; ++i) {
    dl.AddRectFilled(ImVec2(x_of(i), y_of(i)), ImVec2(x_of(i) + 10, y_of(i) + 5), color);
  }
  for (int i = 0; i < kBitmaps; ++i) {
    dl.AddImage(texture, ImVec2(x_of(i), y_of(i)), ImVec2(x_of(i) + 16, y_of(i) + 16), ImVec2(0, 0), ImVec2(1, 1),
                color);
  }
  for (int i = 0; i < kRounded; ++i) {
    dl.AddRectFilled(ImVec2(x_of(i), y_of(i)), ImVec2(x_of(i) + 40, y_of(i) + 24), color, kRadius);
  }
  dl.PopTextureID();
  dl.PopClipRect();
}

void BM_ImDrawList(benchmark::State& state) {
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free);
  ImDrawListSharedData shared;
  shared.SetCircleTessellationMaxError(0.3f);
  ImDrawList dl(&shared);
  dl.Flags = ImDrawListFlags_None;
  auto texture = reinterpret_cast<ImTextureID>(uintptr_t{1});
  for (int i = 0; i < 3; ++i) record_imgui_frame(dl, texture);
  size_t allocations = 0;
  for (auto _ : state) {
    kmedia::testing::AllocationCounter counter;
    record_imgui_frame(dl, texture);
    allocations += counter.count();
    benchmark::DoNotOptimize(dl.VtxBuffer.Data);
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["vertices"] = static_cast<double>(dl.VtxBuffer.Size);
  state.counters["ops"] = static_cast<double>(dl.CmdBuffer.Size);
  dl._ClearFreeMemory();
}
BENCHMARK(BM_ImDrawList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui::render_recording_bench
