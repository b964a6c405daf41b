// One wheel-scroll frame over a column of 10,000 text rows in a scroll box 600 high: the position moved by a
// wheel step, then the frame's passes from prepare to the render's recording. Beside it Dear ImGui builds the
// draw data of the same rows in a window of the same size through its list clipper, its scroll moved by the
// same step. The counters give the rows each visits per frame (ours: placed and rendered).

#include <benchmark/benchmark.h>

#include <imgui.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "kgui/testing/imgui_peer.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/text/font/native_font/font_registry.h"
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

void BM_ScrollFrame(benchmark::State& state) {
  set_font_registry_config(testing::pinned_font_config());
  testing::TestTree tree(300, 600, 1);
  Visits visits;
  auto rows = std::make_unique<VecChildren<UiWidgetBox>>();
  for (int i = 0; i < kRows; ++i) {
    rows->items.push_back(UiWidgetBox::make<CountedRow>(
        CountedRowProps{&visits, TextRaw::from_ui_str_boxed(UiStr(fmt::format("Row {}", i)))}));
  }
  const FlexSettings column{false, FlexProps{FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Stretch},
                            0};
  ScrollBoxProps props;
  props.child = UiWidgetBox::make<FlexColumn>(FlexColumn::Props{column, ListBox(std::move(rows))});
  auto box = std::make_unique<ScrollBoxV>(std::move(props));
  ScrollBoxV& scroller = *box;
  tree.root().size = {300, 600};
  tree.root().rect = {0, 0, 300, 600};
  tree.root().kids.items.push_back(UiWidgetBox(std::move(box)));
  tree.root().node.mark_dirty(true);
  // The tree's root lays its children out but draws none of them: the box's render step is run after it.
  auto frame = [&] {
    tree.frame();
    UiContext& ctx = tree.ctx();
    ctx.begin_render_step();
    visit_child_render(scroller, ctx);
    ctx.encode_buffers();
  };
  frame();
  frame();
  float to = 0;
  float sign = 1;
  visits = {};
  for (auto _ : state) {
    if (to + sign * kStep > scroller.max_scroll() || to + sign * kStep < 0) sign = -sign;
    to += sign * kStep;
    // What a wheel step's motion does to the box each frame (without the smoothing's animation frames).
    scroller.st.scroll_pos = to;
    scroller.node.mark_dirty(false);
    frame();
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["rows_placed"] = static_cast<double>(visits.placed) / frames;
  state.counters["rows_rendered"] = static_cast<double>(visits.rendered) / frames;
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_ImGuiScrollFrame(benchmark::State& state) {
  const testing::ImGuiPeer peer(ImVec2(300, 600));
  const ImGuiIO& io = ImGui::GetIO();
  std::vector<std::string> labels;
  for (int i = 0; i < kRows; ++i) labels.push_back(fmt::format("Row {}", i));
  int64_t visited = 0;
  float to = 0;
  float sign = 1;
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
    const float max = ImGui::GetScrollMaxY();
    if (max > 0 && (to + sign * kStep > max || to + sign * kStep < 0)) sign = -sign;
    to += sign * kStep;
    ImGui::SetScrollY(to);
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
BENCHMARK(BM_ImGuiScrollFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui
