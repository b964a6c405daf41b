// Over a column of 10,000 text rows in a scroll box 600 high:
// - ScrollFrame: one wheel-scroll frame: the position moved by a wheel step, then the frame's passes from
//   prepare to the render's recording;
// - RegionDragStep: one step of a selection drag across the rows (the drag moved to another row, then the frame).
// Beside them Dear ImGui builds the draw data of the same rows in a window of the same size through its list
// clipper, its scroll moved by the same step, or with the mouse held down and moved by the same step. The
// counters give the rows each visits per frame (ours: placed and rendered).

#include <benchmark/benchmark.h>

#include <imgui.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/imgui_peer.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_view/frame_cycle.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

constexpr int kRows = 10'000;
constexpr float kStep = 40;  // one wheel notch

struct Visits {
  int64_t placed = 0;
  int64_t rendered = 0;
};

// A row that counts the passes that reach it.
struct CountedRowProps {
  Visits* visits = nullptr;
  UiWidgetBox child;
};
class CountedRow final : public SingleChildBox<CountedRowProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override { return "CountedRow"; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    ++props.visits->placed;
    SingleChildBox::place(place, ctx);
  }
  void render(UiContextData& ctx) override {
    ++props.visits->rendered;
    SingleChildBox::render(ctx);
  }
};

// The column of rows, each counting its visits, in a scroll box (with its select region).
ScrollBoxProps rows_in_scroll_box(Visits& visits) {
  auto rows = std::make_unique<VecChildren<UiWidgetBox>>();
  for (int i = 0; i < kRows; ++i) {
    rows->items.push_back(UiWidgetBox::make<CountedRow>(
        CountedRowProps{&visits, TextRaw::from_ui_str_boxed(UiStr(fmt::format("Row {}", i)))}));
  }
  const FlexSettings column{false, FlexProps{FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Stretch}, 0};
  ScrollBoxProps props;
  props.child = UiWidgetBox::make<FlexColumn>(FlexColumn::Props{column, ListBox(std::move(rows))});
  return props;
}

void set_counters(benchmark::State& state, const Visits& visits) {
  const auto frames = static_cast<double>(state.iterations());
  state.counters["rows_placed"] = static_cast<double>(visits.placed) / frames;
  state.counters["rows_rendered"] = static_cast<double>(visits.rendered) / frames;
}

// A window's frame over the box alone, as the view root runs it: the status pass, the passes from prepare to
// the render's recording, the layout marks cleared.
void window_frame(UiWidget& root, UiContext& ctx) {
  StatusManager::run_status_pass(root, std::nullopt, true, ctx);
  begin_frame_reset(ctx);
  ctx.layer(0).place_stamp = ctx.meta.place_counter;
  ctx.begin_render_step();
  testing::run_passes(root, {0, 0, 300, 600}, ctx);
  clear_row_clip_stacks(ctx);
  StatusManager::replace_bits(root, UiNodeStatus::LAYOUT_NOW, UiNodeStatus::RENDER_NOW);
  StatusManager::replace_bits(root, UiNodeStatus::RENDER_NOW, 0);
  ctx.encode_buffers();
  ctx.meta.changes = 0;
}

void BM_ScrollFrame(benchmark::State& state) {
  set_font_registry_config(testing::pinned_font_config());
  testing::FakeAppEventSink sink;
  UiContext ctx{300, 600, 1};
  Visits visits;
  auto box = std::make_unique<ScrollBoxV>(rows_in_scroll_box(visits));
  ScrollBoxV& scroller = *box;
  UiWidgetBox root(std::move(box));
  window_frame(root, ctx);
  window_frame(root, ctx);
  float to = 0;
  float sign = 1;
  visits = {};
  for (auto _ : state) {
    if (to + sign * kStep > scroller.max_scroll() || to + sign * kStep < 0) sign = -sign;
    to += sign * kStep;
    // What a wheel step's motion does to the box each frame (without the smoothing's animation frames): the
    // position moves and the box asks for the layout that moves its content.
    scroller.st.scroll_pos = to;
    scroller.scroll_bar().mark_dirty(false);
    window_frame(root, ctx);
  }
  set_counters(state, visits);
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_RegionDragStep(benchmark::State& state) {
  set_font_registry_config(testing::pinned_font_config());
  testing::FakeAppEventSink sink;
  UiContext ctx{300, 600, 1};
  Visits visits;
  UiWidgetBox root = ScrollBoxV::new_boxed(rows_in_scroll_box(visits));
  auto send = [&](GestureKind kind, PointF p) {
    auto g = std::make_shared<RecognizedGesture>(RecognizedGesture{.ty = std::move(kind), .position = p});
    StatusManager::dispatch_at_point(
        root, ctx,
        BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g, 0}), std::nullopt, 0}, p.x,
        p.y, UiNodeInterest::GESTURES);
  };
  window_frame(root, ctx);
  const PointF from{4, 5};
  send(gesture::RawDragStart{{DragSample{from, 1}}}, from);
  window_frame(root, ctx);
  visits = {};
  float y = 100;
  uint64_t t = 2;
  for (auto _ : state) {
    y = y >= 500 ? 100 : y + kStep;
    send(gesture::RawDrag{{DragSample{from, 1}, DragSample{{40, y}, t++}}}, PointF{40, y});
    window_frame(root, ctx);
  }
  set_counters(state, visits);
}
BENCHMARK(BM_RegionDragStep)->Unit(benchmark::kMicrosecond);

// ImGui's frame over the rows: a window the display's size, `before` run inside it ahead of the rows (the
// scroll moved), the rows through the list clipper; the rows it visited per frame as the counter.
template <class BeforeRows, class BeforeFrame>
void imgui_row_frames(benchmark::State& state, BeforeFrame before_frame, BeforeRows before_rows) {
  const testing::ImGuiPeer peer(ImVec2(300, 600));
  std::vector<std::string> labels;
  for (int i = 0; i < kRows; ++i) labels.push_back(fmt::format("Row {}", i));
  int64_t visited = 0;
  auto frame = [&] {
    before_frame(ImGui::GetIO());
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    before_rows();
    ImGuiListClipper clipper;
    clipper.Begin(kRows);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        ImGui::TextUnformatted(labels[i].c_str());
        ++visited;
      }
    }
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  };
  frame();
  frame();
  visited = 0;
  for (auto _ : state) frame();
  state.counters["rows_visited"] = static_cast<double>(visited) / static_cast<double>(state.iterations());
}

void BM_ImGuiScrollFrame(benchmark::State& state) {
  float to = 0;
  float sign = 1;
  imgui_row_frames(
      state, [](ImGuiIO&) {},
      [&] {
        const float max = ImGui::GetScrollMaxY();
        if (max > 0 && (to + sign * kStep > max || to + sign * kStep < 0)) sign = -sign;
        to += sign * kStep;
        ImGui::SetScrollY(to);
      });
}
BENCHMARK(BM_ImGuiScrollFrame)->Unit(benchmark::kMicrosecond);

// With the mouse held down and moved a step (its texts have no selection: the frame is what a drag costs it).
void BM_ImGuiDragStep(benchmark::State& state) {
  float y = 100;
  imgui_row_frames(
      state,
      [&](ImGuiIO& io) {
        y = y >= 500 ? 100 : y + kStep;
        io.MousePos = ImVec2(40, y);
        io.MouseDown[0] = true;
      },
      [] {});
}
BENCHMARK(BM_ImGuiDragStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui
