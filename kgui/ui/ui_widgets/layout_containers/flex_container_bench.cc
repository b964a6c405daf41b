// Prepare + measure + layout of a tree of about 10^4 widgets (a column of 10 rows of 10 columns of 99 leaves),
// cold (a new tree) and after one leaf changed its width, against GTK 3 laying out GtkBoxes of the same shape
// in an offscreen window (preferred size, then gtk_widget_size_allocate). Figures are per widget. The changed
// leaf asks for layout as a widget does (its DIRTY climb and the status pass that turns it into LAYOUT_NOW,
// and the frame's clearing of the marks after the pass are timed with it), as GTK's leaf queues a resize.
//
// Leaves: every third one a fixed 12 x 8, the others growing by weight 1 from a 4 x 8 minimum (GTK: a size
// request and hexpand/vexpand). GTK needs a display: run under Xvfb with DISPLAY set.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

namespace kgui::flex_container_bench {
namespace {

using T = SizeRuleTag;
using testing::RuleLeaf;

constexpr int kRows = 10;
constexpr int kColumns = 10;
constexpr int kLeaves = 99;
constexpr double kWidgets = 1 + kRows + kRows * kColumns + kRows * kColumns * kLeaves;

bool fixed_leaf(int i) { return i % 3 == 0; }

std::vector<SizeRule> leaf_rules(int i) {
  if (fixed_leaf(i)) return {{T::WidthExact, 12}, {T::HeightExact, 8}};
  return {{T::WidthMin, 4}, {T::HeightMin, 8}, {T::FlexWeight, 1}};
}

template <class Flex>
std::unique_ptr<Flex> container(FlexCrossAlign cross, std::unique_ptr<VecChildren<UiWidgetBox>> kids) {
  return std::make_unique<Flex>(typename Flex::Props{
      FlexSettings{false, FlexProps{FlexMainSize::Max, FlexMainAlign::Start, cross}, 1}, ListBox(std::move(kids))});
}

struct OurTree {
  // Drops the frame requests of the marks.
  testing::FakeAppEventSink sink;
  UiContext ctx{1920, 1080, 1};
  std::unique_ptr<FlexColumn> root;
  RuleLeaf* changing = nullptr;

  OurTree() {
    auto rows = std::make_unique<VecChildren<UiWidgetBox>>();
    for (int r = 0; r < kRows; ++r) {
      auto columns = std::make_unique<VecChildren<UiWidgetBox>>();
      for (int c = 0; c < kColumns; ++c) {
        auto leaves = std::make_unique<VecChildren<UiWidgetBox>>();
        for (int i = 0; i < kLeaves; ++i) {
          auto leaf = std::make_unique<RuleLeaf>(leaf_rules(i), Size{kUnbounded, kUnbounded});
          if (!changing && fixed_leaf(i)) changing = leaf.get();
          leaves->items.push_back(UiWidgetBox(std::move(leaf)));
        }
        columns->items.push_back(UiWidgetBox(container<FlexColumn>(FlexCrossAlign::Stretch, std::move(leaves))));
      }
      rows->items.push_back(UiWidgetBox(container<FlexRow>(FlexCrossAlign::Stretch, std::move(columns))));
    }
    root = container<FlexColumn>(FlexCrossAlign::Stretch, std::move(rows));
    sink.close();
    // Links the tree, as a window's first status pass does.
    StatusManager::run_status_pass(*root, uint8_t{0x7F}, false, ctx);
    ctx.meta.changes = 0;
  }

  static bool ready() { return true; }
  void set_changing_width(int width) {
    changing->rules[0] = SizeRule{T::WidthExact, static_cast<float>(width)};
    changing->node.mark_dirty(false);
    StatusManager::run_status_pass(*root, uint8_t{0x7F}, false, ctx);
  }
  void pass() {
    root->prepare_wrapper(ctx);
    UiLayoutInfo limits{{0, 0}, 1920, 1080};
    const UiLayoutInfo size = root->measure_limited(limits, ctx.meta);
    benchmark::DoNotOptimize(root->layout_wrapper(rect_of(size), ctx));
    StatusManager::replace_bits(*root, UiNodeStatus::LAYOUT_NOW, 0);
  }
};

// The same shape in GTK 3.
struct GtkTree {
  GtkWidget* window = nullptr;
  GtkWidget* root = nullptr;
  GtkWidget* changing = nullptr;

  GtkTree() {
    window = gtk_offscreen_window_new();
    root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    for (int r = 0; r < kRows; ++r) {
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 1);
      gtk_widget_set_hexpand(row, TRUE);
      gtk_widget_set_vexpand(row, TRUE);
      for (int c = 0; c < kColumns; ++c) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
        gtk_widget_set_hexpand(column, TRUE);
        gtk_widget_set_vexpand(column, TRUE);
        for (int i = 0; i < kLeaves; ++i) {
          GtkWidget* leaf = gtk_drawing_area_new();
          if (fixed_leaf(i)) {
            gtk_widget_set_size_request(leaf, 12, 8);
            if (!changing) changing = leaf;
          } else {
            gtk_widget_set_size_request(leaf, 4, 8);
            gtk_widget_set_hexpand(leaf, TRUE);
            gtk_widget_set_vexpand(leaf, TRUE);
          }
          gtk_box_pack_start(GTK_BOX(column), leaf, TRUE, TRUE, 0);
        }
        gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
      }
      gtk_box_pack_start(GTK_BOX(root), row, TRUE, TRUE, 0);
    }
    gtk_container_add(GTK_CONTAINER(window), root);
    gtk_widget_show_all(window);
  }
  ~GtkTree() { gtk_widget_destroy(window); }

  static bool ready() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
  }
  void set_changing_width(int width) { gtk_widget_set_size_request(changing, width, 8); }

  void pass() {
    GtkRequisition minimum, natural;
    gtk_widget_get_preferred_size(root, &minimum, &natural);
    GtkAllocation alloc{0, 0, 1920, 1080};
    gtk_widget_size_allocate(root, &alloc);
  }
};

void per_widget(benchmark::State& state) {
  state.counters["per_widget"] =
      benchmark::Counter(kWidgets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A new tree each time; only the pass is timed.
template <class Tree>
void BM_Cold(benchmark::State& state) {
  if (!Tree::ready()) {
    state.SkipWithError("GTK found no display");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<Tree>();
    state.ResumeTiming();
    tree->pass();
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  per_widget(state);
}

// One fixed leaf alternates between 12 and 13 wide before each pass.
template <class Tree>
void BM_OneLeafChanged(benchmark::State& state) {
  if (!Tree::ready()) {
    state.SkipWithError("GTK found no display");
    return;
  }
  Tree tree;
  tree.pass();
  int width = 12;
  for (auto _ : state) {
    width = width == 12 ? 13 : 12;
    tree.set_changing_width(width);
    tree.pass();
  }
  per_widget(state);
}

// Building and dropping a GTK tree takes far longer than the timed pass: a fixed count keeps the run short.
BENCHMARK_TEMPLATE(BM_Cold, OurTree)->Name("BM_FlexTreeCold")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_TEMPLATE(BM_OneLeafChanged, OurTree)->Name("BM_FlexTreeOneLeafChanged")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Cold, GtkTree)->Name("BM_GtkBoxTreeCold")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_TEMPLATE(BM_OneLeafChanged, GtkTree)->Name("BM_GtkBoxTreeOneLeafChanged")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kgui::flex_container_bench
