// The cost of one pointer move through a window's queue: the hit test over the registered rectangles and the
// hover update, for 10^2, 10^3 and 10^4 hovered widgets (one hit rectangle each) in a record-only harness
// window. The pointer moves within the widget registered first, which the hit test (last registered first)
// reaches last: the worst case. The hover stays on that widget, so no widget handler runs.
//   build/kgui/kgui_bench --benchmark_filter=CursorMoved

#include <benchmark/benchmark.h>

#include <string>

#include "kgui/app/pointer_dispatch.h"
#include "kgui/testing/test_tree.h"

namespace kgui {
namespace {

void CursorMoved(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  testing::TestTree tree(4000, 4000, 1);
  constexpr int kPerRow = 100;
  for (int i = 0; i < count; ++i) {
    testing::TestWidget& w = tree.root().add("w");
    const float x = static_cast<float>(i % kPerRow) * 30, y = static_cast<float>(i / kPerRow) * 30;
    w.rect = {x, y, x + 29, y + 29};
    w.node.add_interest(UiNodeInterest::HOVER);
  }
  tree.status_pass();
  tree.frame();
  const WindowId id = tree.window->window_id;
  const float scale = tree.ctx().meta.scale;
  float x = 1;
  for (auto _ : state) {
    x = x == 1 ? 20 : 1;
    dispatch_to_window(*tree.app, id, wev_item::CursorMoved{{x * scale, 10 * scale}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CursorMoved)->Arg(100)->Arg(1'000)->Arg(10'000);

}  // namespace
}  // namespace kgui
