// The CPU cost of one animation frame of an opening dialog whose card holds 200 widgets, on lavapipe:
//
// - DialogFrameSnapshot: what the dialog does (the card drawn once into its snapshot): the animation frame
//   (controller tick, progress, the snapshot's quad and the mask's vertices rewritten in place) and the frame
//   drawn again from the same recording (redraw).
// - DialogFrameRelayout: the naive way: the card laid out and rendered again every frame (status pass, frame
//   cycle, recording, upload and submit).
//
// Main-thread time; the GPU's work is waited for inside each frame in both.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"

namespace kgui::dialog_bench {
namespace {

constexpr int kWidgets = 200;

// A card of kWidgets coloured leaves in a column of rows of ten.
UiWidgetBox card_of_widgets() {
  std::vector<UiWidgetBox> rows;
  for (int r = 0; r < kWidgets / 10; ++r) {
    std::vector<UiWidgetBox> row;
    for (int i = 0; i < 10; ++i) {
      auto [leaf, seen] = kgui::testing::boxed_leaf({}, Size{16, 8});
      seen->floor = Size{16, 8};
      seen->color = Color{uint8_t(20 * i), uint8_t(10 * r), 120, 255};
      row.push_back(std::move(leaf));
    }
    rows.push_back(flex_line(true, FlexMainAlign::Start, 2, std::move(row)));
  }
  return UiWidgetBox::make<Center>(
      CenterProps{0, Card::new_boxed(CardProps{.padding = BoxInsets{6, 6, 6, 6},
                                               .child = flex_line(false, FlexMainAlign::Start, 2, std::move(rows))})});
}

struct Stage {
  kgui::testing::ManualUiClock clock{1'000'000};
  kgui::testing::OffscreenWindow window{400, 300, kgpu::TextureFormat::Rgba8Unorm, 1,
                                        kgui::testing::TreeRoot::ViewRoot};
  Dialog* dialog = nullptr;

  explicit Stage(bool animation) {
    window.tree.status_pass();
    window.render();
    DialogProps p;
    p.animation = animation;
    p.child = card_of_widgets();
    Dialog::show(window.tree.root().node, UiNode::create(), {}, {}, std::move(p));
    window.tree.deliver();
    window.tree.status_pass();
    window.render();
    dialog = window.tree.view_root()->top_layer.rows.items.front()->as_any().downcast<Dialog>();
    window.render();
  }
};

void DialogFrameSnapshot(benchmark::State& state) {
  Stage s(true);
  for (auto _ : state) {
    // Held in the middle of the opening: every frame is an animation step.
    AnimationController& a = s.dialog->st.trans->anim;
    a.last_t = 0.3f;
    a.last_tick = s.clock.now();
    s.dialog->node.cell().status.store(0);
    s.clock.advance(1'000);
    s.window.tree.animation_frame(kgui::ui_clock_now());
    s.window.redraw();
    s.window.read_back();
  }
}
BENCHMARK(DialogFrameSnapshot)->Unit(benchmark::kMicrosecond);

void DialogFrameRelayout(benchmark::State& state) {
  Stage s(false);
  for (auto _ : state) {
    s.dialog->props.child.ui_node().mark_dirty(true);
    s.window.tree.status_pass();
    s.window.render();
    s.window.read_back();
  }
}
BENCHMARK(DialogFrameRelayout)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui::dialog_bench
