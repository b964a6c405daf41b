// The status pass on trees of 10^3 to 10^5 widgets after one leaf asked for work, against a plain recursive
// walk of the same tree (the floor of any walk that visits every node).
//
// DirtyLeaf: the leaf's DIRTY climb, the pass that turns it into LAYOUT_NOW, and the frame's two conversions
// after it; all of them follow the marked path only. Update and Focus: the phases that visit every node.

#include <benchmark/benchmark.h>

#include <deque>

#include "kgui/app_event/post_app_event.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {
namespace {

class BenchWidget final : public UiWidget {
 public:
  UiNode node = UiNode::create();
  VecChildren<UiWidgetBox> kids;
  std::string debug() const override { return "BenchWidget"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return kids; }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override { return limits; }
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
  void on_update(UiWidgetAncestors&, UiContext&) override {}
  WidgetEventControl on_event(BoxedWidgetEvent e, UiWidgetAncestors&, UiContext&) override {
    return WidgetEventControl::proceed(std::move(e));
  }
};

// Drops every post: the frame requests the marks make.
class DropSink final : public AppEventSink {
 public:
  bool send(AppEvent&&) override { return true; }
};

// A tree of `n` widgets, ten children per node, filled breadth first; returns the root and the last leaf.
struct Tree {
  UiContext ctx{800, 600, 1};
  BenchWidget root;
  BenchWidget* leaf = nullptr;

  explicit Tree(size_t n) {
    std::deque<BenchWidget*> open{&root};
    for (size_t made = 1; made < n; ++made) {
      BenchWidget* parent = open.front();
      parent->kids.items.push_back(UiWidgetBox::make<BenchWidget>());
      leaf = parent->kids.items.back().held().as_any().downcast<BenchWidget>();
      open.push_back(leaf);
      if (parent->kids.items.size() == 10) open.pop_front();
    }
    leaf->node.add_interest(UiNodeInterest::KEYS);
    StatusManager::run_status_pass(root, std::nullopt, true, ctx);
    StatusManager::replace_bits(root, UiNodeStatus::LAYOUT_NOW, 0);
    StatusManager::replace_bits(root, UiNodeStatus::RENDER_NOW, 0);
  }
};

size_t recursive_walk(UiWidget& w) {
  size_t seen = w.ui_node().cell().any_status() & 1;
  UiWidgetList& list = w.children();
  for (size_t i = 0; i < list.len(); ++i) seen += recursive_walk(list.get_mut(i));
  return seen;
}

void BM_DirtyLeaf(benchmark::State& state) {
  set_app_event_sink(std::make_shared<DropSink>());
  Tree tree(state.range(0));
  for (auto _ : state) {
    tree.leaf->node.mark_dirty(false);
    benchmark::DoNotOptimize(StatusManager::run_status_pass(tree.root, uint8_t{0x7F}, false, tree.ctx));
    StatusManager::replace_bits(tree.root, UiNodeStatus::LAYOUT_NOW, UiNodeStatus::RENDER_NOW);
    StatusManager::replace_bits(tree.root, UiNodeStatus::RENDER_NOW, 0);
  }
}

void BM_UpdatePhase(benchmark::State& state) {
  set_app_event_sink(std::make_shared<DropSink>());
  Tree tree(state.range(0));
  for (auto _ : state) {
    tree.leaf->node.request_update();
    benchmark::DoNotOptimize(StatusManager::run_status_pass(tree.root, std::nullopt, true, tree.ctx));
  }
}

// Focus moves on and off the leaf: each pass delivers one focus event and visits every node.
void BM_FocusPhase(benchmark::State& state) {
  set_app_event_sink(std::make_shared<DropSink>());
  Tree tree(state.range(0));
  for (auto _ : state) {
    tree.leaf->node.request_focus();
    benchmark::DoNotOptimize(StatusManager::run_status_pass(tree.root, std::nullopt, false, tree.ctx));
  }
}

void BM_RecursiveWalk(benchmark::State& state) {
  set_app_event_sink(std::make_shared<DropSink>());
  Tree tree(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(recursive_walk(tree.root));
}

BENCHMARK(BM_DirtyLeaf)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_UpdatePhase)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_FocusPhase)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_RecursiveWalk)->RangeMultiplier(10)->Range(1000, 100000);

}  // namespace
}  // namespace kgui
