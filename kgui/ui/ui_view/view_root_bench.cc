// The CPU cost of a window's frames over a view of N labelled boxes (N widgets, each a box and an eight-glyph
// label of textured quads, 100 to a row), against Dear ImGui building the draw data of the same boxes and
// labels (a window per 1,000 boxes, AddRectFilled and AddText per box, ImGui::Render).
//
// - ViewRedraw: what a redraw does on the CPU: the status pass over the marked tree, one frame cycle (the
//   five passes over every widget, the recording) and the recording's encode (no GPU: a record-only context).
// - ViewRenderOnly: a render-only frame: the change marking and the render step (recording, encode).
// - ViewImmediateFrame: an immediate frame on lavapipe: the recorded frame submitted again (render_frame_to_gpu,
//   main-thread time; the GPU's work is waited for outside the timing).
// - ViewSnapshotRedraw: a redraw on lavapipe of three layers, two stable bottom grids of N/2 boxes each and a
//   small top panel that changes every frame, with the bottom layers snapshotted (arg 1) or drawn themselves
//   (arg 0): status pass, frame cycle, render_frame_to_gpu and the stability count, main-thread time.
// - ImGuiBoxes: NewFrame, the boxes and labels, Render (draw data built; nothing drawn).
//
// ImGui's labels are glyph quads from its atlas; ours is one alpha-bitmap quad per label (a label drawn once
// into a bitmap), so our recording writes fewer vertices per label than ImGui's.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include <fmt/format.h>

#include "kgui/app/app_event_arms.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/imgui_peer.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/panel.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_view/frame_cycle.h"
#include "kgui/ui/ui_view/view_root.h"

namespace kgui::view_root_bench {
namespace {

constexpr int kPerRow = 100;
constexpr float kBoxW = 12;
constexpr float kBoxH = 7;

Rect box_rect(int i) {
  const float x = static_cast<float>(i % kPerRow) * kBoxW;
  const float y = static_cast<float>(i / kPerRow) * kBoxH;
  return Rect{x, y, x + kBoxW - 1, y + kBoxH - 1};
}

class LabelBox final : public UiWidget {
 public:
  LabelBox(int index, std::shared_ptr<const TextureBinding> glyphs) : index_(index), glyphs_(std::move(glyphs)) {}
  std::string debug() const override { return "LabelBox"; }
  const UiNode& ui_node() const override { return node_; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override {
    return UiLayoutInfo{limits.pos, kBoxW - 1, kBoxH - 1};
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
  void render(UiContextData& ctx) override {
    const Rect r = box_rect(index_);
    ctx.push_rect(r, Color{40, 80, 120, 255});
    const uint32_t white = 0xffffffffu;
    ctx.push_alpha_bitmap(glyphs_, {{white, 0, 0, r.left, r.top, 0},
                                    {white, 0, 1, r.left, r.bottom, 0},
                                    {white, 1, 0, r.right, r.top, 0},
                                    {white, 1, 1, r.right, r.bottom, 0}});
  }

 private:
  int index_;
  std::shared_ptr<const TextureBinding> glyphs_;
  UiNode node_ = UiNode::create();
};

class BoxGrid final : public UiWidget {
 public:
  BoxGrid(int count, const std::shared_ptr<const TextureBinding>& glyphs) {
    for (int i = 0; i < count; ++i) kids_.items.push_back(UiWidgetBox::make<LabelBox>(i, glyphs));
  }
  std::string debug() const override { return "BoxGrid"; }
  const UiNode& ui_node() const override { return node_; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return kids_; }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    for (size_t i = 0; i < kids_.len(); ++i) visit_child_measure(kids_.get_mut(i), limits, meta);
    return limits;
  }
  RectPair layout(Rect rect, UiContextData& ctx) override {
    for (size_t i = 0; i < kids_.len(); ++i) visit_child_layout(kids_.get_mut(i), box_rect(static_cast<int>(i)), ctx);
    return RectPair{rect, rect};
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    for (size_t i = 0; i < kids_.len(); ++i) {
      const Rect r = box_rect(static_cast<int>(i));
      visit_child_place(kids_.get_mut(i), UiWidgetRect{r, r}, ctx);
    }
  }
  void render(UiContextData& ctx) override {
    for (size_t i = 0; i < kids_.len(); ++i) visit_child_render(kids_.get_mut(i), ctx);
  }

 private:
  UiNode node_ = UiNode::create();
  VecChildren<UiWidgetBox> kids_;
};

// A view root over the grid in a record-only context, settled by one status pass and frame.
struct GridView {
  explicit GridView(int count)
      : sink(),
        view(std::make_unique<ViewRoot>(std::make_shared<BoxGrid>(count, std::make_shared<TextureBinding>())),
             std::make_unique<UiContext>(1200, 1000, 1)) {
    auto v = view.lock.lock();
    StatusManager::run_status_pass(*v->root, std::nullopt, true, *v->ctx);
    run_frame_cycle(*v, false);
  }
  // Frame requests of the marked nodes land here.
  testing::FakeAppEventSink sink;
  UiView view;
};

void BM_ViewRedraw(benchmark::State& state) {
  GridView g(static_cast<int>(state.range(0)));
  auto v = g.view.lock.lock();
  ViewRoot& root = *view_root_of(*v);
  UiWidget& grid = *root.layers[0].widget;
  for (auto _ : state) {
    grid.children().get_mut(0).ui_node().mark_dirty(false);
    StatusManager::run_status_pass(*v->root, 0x83, true, *v->ctx);
    run_frame_cycle(*v, false);
    benchmark::DoNotOptimize(v->ctx->render_buffers.colored.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ViewRedraw)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ViewRenderOnly(benchmark::State& state) {
  GridView g(static_cast<int>(state.range(0)));
  auto v = g.view.lock.lock();
  ViewRoot& root = *view_root_of(*v);
  for (auto _ : state) {
    root.mark_changed_layers(*v->ctx);
    render_step(*v->root, *v->ctx, false);
    benchmark::DoNotOptimize(v->ctx->render_buffers.colored.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ViewRenderOnly)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The labels' texture (2 x 2) bound for the alpha-bitmap pipeline of `win`.
struct LabelTexture {
  explicit LabelTexture(testing::OffscreenWindow& win)
      : texture(kgpu::testing::must(
            win.device.create_texture({.label = "labels",
                                       .size = {2, 2, 1},
                                       .usage = kgpu::TextureUsage::TextureBinding | kgpu::TextureUsage::CopyDst}))) {
    glyphs->bind_group = kgpu::testing::must(win.device.create_bind_group(
        {.label = "labels",
         .layout = win.tree.ctx().gpu->bitmap_texture_layout,
         .entries = {{0, kgpu::testing::must(texture.create_view())},
                     {1, kgpu::testing::must(win.device.create_sampler({.label = "labels"}))}}}));
  }
  kgpu::Texture texture;
  std::shared_ptr<TextureBinding> glyphs = std::make_shared<TextureBinding>();
};

void BM_ViewImmediateFrame(benchmark::State& state) {
  testing::OffscreenWindow win(1200, 1000, kgpu::TextureFormat::Rgba8Unorm, 1, testing::TreeRoot::ViewRoot);
  LabelTexture labels(win);
  {
    auto v = win.tree.view->lock.lock();
    view_root_of(*v)->layers[0].widget = std::make_shared<BoxGrid>(static_cast<int>(state.range(0)), labels.glyphs);
  }
  win.tree.status_pass();
  win.render();
  for (auto _ : state) {
    auto v = win.tree.view->lock.lock();
    benchmark::DoNotOptimize(render_frame_to_gpu(*v->ctx, win));
    state.PauseTiming();
    v.unlock();
    (void)win.device.poll(kgpu::PollMode::Wait);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ViewImmediateFrame)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ViewSnapshotRedraw(benchmark::State& state) {
  const bool snapshot = state.range(1) != 0;
  if (!snapshot) set_view_snapshot_factory([] { return std::unique_ptr<ViewSnapshot>(); });
  {
    testing::OffscreenWindow win(1200, 1000, kgpu::TextureFormat::Rgba8Unorm, 1, testing::TreeRoot::ViewRoot);
    LabelTexture labels(win);
    const int half = static_cast<int>(state.range(0)) / 2;
    auto top = std::make_shared<testing::Panel>(Rect{0, 0, 40, 20}, Color{200, 40, 40, 255});
    {
      auto v = win.tree.view->lock.lock();
      view_root_of(*v)->layers[0].widget = std::make_shared<BoxGrid>(half, labels.glyphs);
    }
    for (std::shared_ptr<UiWidget> w :
         {std::shared_ptr<UiWidget>(std::make_shared<BoxGrid>(half, labels.glyphs)), std::shared_ptr<UiWidget>(top)}) {
      run_arm(*win.tree.app,
              ev::PushLayer{win.tree.view->root_id,
                            std::make_shared<LayerSlot>(std::move(w), std::make_shared<LayerCompletion>(2))});
    }
    auto frame = [&] {
      auto v = win.tree.view->lock.lock();
      top->node.mark_dirty(false);
      StatusManager::run_status_pass(*v->root, 0x83, true, *v->ctx);
      run_frame_cycle(*v, false);
      if (render_frame_to_gpu(*v->ctx, win)) view_root_of(*v)->update_layer_stability();
    };
    // Settled: with the snapshot, the bottom layers are recorded into it and drawn from it from then on.
    for (int i = 0; i < 8; ++i) {
      frame();
      (void)win.device.poll(kgpu::PollMode::Wait);
    }
    for (auto _ : state) {
      frame();
      state.PauseTiming();
      (void)win.device.poll(kgpu::PollMode::Wait);
      state.ResumeTiming();
    }
    auto v = win.tree.view->lock.lock();
    state.counters["snapshot_used"] = view_root_of(*v)->snapshot_used ? 1 : 0;
  }
  set_view_snapshot_factory({});
}
BENCHMARK(BM_ViewSnapshotRedraw)
    ->Args({1'000, 0})
    ->Args({1'000, 1})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ImGuiBoxes(benchmark::State& state) {
  const testing::ImGuiPeer peer(ImVec2(1200, 1000));
  const ImGuiIO& io = ImGui::GetIO();
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) labels.push_back(fmt::format("Box {:04}", i % 10'000));
  std::vector<std::string> window_names;
  for (int i = 0; i < count; i += 1'000) window_names.push_back(fmt::format("boxes {}", i));
  for (auto _ : state) {
    ImGui::NewFrame();
    // One window per 1,000 boxes: a draw list indexes its vertices with 16 bits.
    for (int first = 0; first < count; first += 1'000) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin(window_names[first / 1'000].c_str(), nullptr, ImGuiWindowFlags_NoDecoration);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      for (int i = first; i < std::min(count, first + 1'000); ++i) {
        const Rect r = box_rect(i);
        dl->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), IM_COL32(40, 80, 120, 255));
        dl->AddText(ImVec2(r.left, r.top), IM_COL32_WHITE, labels[i].c_str());
      }
      ImGui::End();
    }
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ImGuiBoxes)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kgui::view_root_bench
