#include "kgui/ui/ui_view/view_root.h"

#include <gtest/gtest.h>

#include "kgui/app/app_event_arms.h"
#include "kgui/testing/panel.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"

namespace kgui::view_root_test {
namespace {

using testing::Panel;
using testing::TestTree;
using testing::TreeRoot;

constexpr Color kBlue{0, 0, 255, 255};

// A snapshot that keeps no texture, only the state the view root reads, and counts what it was asked.
struct FakeSnapshot final : ViewSnapshot {
  struct Counts {
    int records = 0;
    int draws = 0;
    int invalidations = 0;
  };
  explicit FakeSnapshot(std::shared_ptr<Counts> c) : counts(std::move(c)) {}
  void prepare(Rect, UiContextData&) override {}
  bool ready() const override { return true; }
  bool has_texture() const override { return texture; }
  void record(UiContextData&, size_t n, const std::function<void(size_t)>& render_layer) override {
    ++counts->records;
    for (size_t i = 0; i < n; ++i) render_layer(i);
    texture = true;
  }
  void draw(UiContextData&) override { ++counts->draws; }
  void invalidate() override {
    ++counts->invalidations;
    texture = false;
  }
  std::shared_ptr<Counts> counts;
  bool texture = false;
};

// A view root over panels, with the fake snapshot installed for its lifetime. The layer at `boxed` holds its
// panel one level down, inside a box.
struct Layers {
  explicit Layers(size_t count, uint32_t w = 800, uint32_t h = 600, std::optional<size_t> boxed = std::nullopt)
      : tree(w, h, 1, TreeRoot::ViewRoot) {
    set_view_snapshot_factory([c = counts] { return std::make_unique<FakeSnapshot>(c); });
    for (size_t i = 0; i < count; ++i) {
      std::shared_ptr<UiWidget> layer;
      if (i == boxed) {
        auto panel = std::make_unique<Panel>(Rect{0, 0, 100, 40}, kBlue);
        // The box owns the panel; the tree outlives this handle.
        panels.emplace_back(std::shared_ptr<Panel>(), panel.get());
        layer = std::make_shared<testing::FixedPlace>(
            testing::FixedPlaceProps{Rect{0, 0, 100, 40}, UiWidgetBox(std::move(panel))});
      } else {
        panels.push_back(std::make_shared<Panel>(Rect{0, 0, 100, 40}, kBlue));
        layer = panels.back();
      }
      if (i == 0) {
        root().layers[0].widget = layer;
      } else {
        push(layer);
      }
    }
    tree.status_pass();
  }
  ~Layers() { set_view_snapshot_factory({}); }

  ViewRoot& root() { return *tree.view_root(); }
  void push(std::shared_ptr<UiWidget> w) {
    auto done = std::make_shared<LayerCompletion>(2);
    run_arm(*tree.app, ev::PushLayer{tree.view->root_id, std::make_shared<LayerSlot>(std::move(w), done)});
    EXPECT_EQ(done->state(), 1);
  }
  // A frame as a redraw presents it.
  void presented_frame() {
    tree.status_pass();
    tree.frame();
    root().update_layer_stability();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) presented_frame();
  }

  std::shared_ptr<FakeSnapshot::Counts> counts = std::make_shared<FakeSnapshot::Counts>();
  TestTree tree;
  std::vector<std::shared_ptr<Panel>> panels;
};

TEST(ViewRootSnapshot, OneLayerNeverSnapshotsAndTheTopmostNeverJoins) {
  Layers one(1);
  one.frames(10);
  EXPECT_EQ(one.root().snapshot, nullptr);
  EXPECT_EQ(one.counts->records, 0);
  EXPECT_EQ(one.root().layers[0].stable_cycles, 9);

  Layers three(3);
  three.frames(300);
  EXPECT_EQ(three.root().layers[2].stable_cycles, 255);
  EXPECT_EQ(three.root().snapshot_layers, 2u);
  EXPECT_EQ(three.root().snapshoted_layers, 2u);
  EXPECT_TRUE(three.root().snapshot_used);
  // The top layer is drawn every frame; the covered ones no longer.
  const int top = three.panels[2]->rendered;
  const int bottom = three.panels[0]->rendered;
  three.frames(2);
  EXPECT_EQ(three.panels[2]->rendered, top + 2);
  EXPECT_EQ(three.panels[0]->rendered, bottom);
}

TEST(ViewRootSnapshot, StableBottomLayersAreRecordedOnceThenDrawnFromTheSnapshotUntilOneChanges) {
  Layers v(3);
  v.frames(4);  // every layer stable for 3 frames: the next frame records the snapshot
  EXPECT_EQ(v.root().snapshot_layers, 2u);
  v.presented_frame();
  EXPECT_EQ(v.counts->records, 1);
  EXPECT_FALSE(v.root().snapshot_used);
  // The recorded-but-unused snapshot asks for the frame that draws it.
  v.presented_frame();
  EXPECT_TRUE(v.root().snapshot_frozen);
  EXPECT_TRUE(v.root().snapshot_used);
  const int prepared = v.panels[0]->prepared;
  const int laid = v.panels[1]->laid_out;
  const int draws = v.counts->draws;
  v.frames(3);
  EXPECT_EQ(v.panels[0]->prepared, prepared);
  EXPECT_EQ(v.panels[1]->laid_out, laid);
  EXPECT_EQ(v.counts->draws, draws + 3);
  EXPECT_EQ(v.counts->records, 1);

  // A change in a covered layer takes it out of the snapshot at the next prepare: the snapshot is recorded
  // again with the layers below it, and the layer is passed again.
  v.panels[1]->node.mark_dirty(false);
  v.tree.status_pass();
  v.tree.frame();
  EXPECT_EQ(v.root().snapshoted_layers, 1u);
  EXPECT_EQ(v.counts->records, 2);
  EXPECT_EQ(v.panels[1]->laid_out, laid + 1);
  // A change in the bottom layer drops the snapshot.
  v.panels[0]->node.mark_dirty(false);
  v.tree.status_pass();
  v.tree.frame();
  EXPECT_EQ(v.root().snapshot, nullptr);
  EXPECT_EQ(v.root().snapshoted_layers, 0u);
}

// A widget that asks for an immediate frame (a redraw without layout) changed what it draws: when the snapshot
// covers its layer, the layer must leave the snapshot and be drawn anew; above the snapshot it only counts as
// changed, so it does not join the snapshot.
TEST(ViewRootSnapshot, ALayerWhoseWidgetAsksForAnImmediateFrameCountsAsChanged) {
  struct Case {
    size_t asking;  // the layer whose panel asks
    bool boxed;     // the panel sits inside a box in its layer
    bool drawn_anew;
  };
  for (const Case c : {Case{1, false, true}, Case{1, true, true}, Case{0, true, true}, Case{2, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "layer " << c.asking << (c.boxed ? ", boxed" : ""));
    Layers v(3, 800, 600, c.boxed ? std::optional<size_t>(c.asking) : std::nullopt);
    v.frames(6);
    ASSERT_TRUE(v.root().snapshot_used);
    ASSERT_EQ(v.root().snapshoted_layers, 2u);
    const int rendered = v.panels[c.asking]->rendered;
    const int bottom = v.panels[0]->rendered;

    run_arm(*v.tree.app, ev::ImmediateFrame{v.tree.view->root_id, std::make_shared<UiNode>(v.panels[c.asking]->node)});
    EXPECT_TRUE(v.root().layers[c.asking].change_cache);
    v.presented_frame();
    EXPECT_EQ(v.root().layers[c.asking].stable_cycles, 0);
    if (c.drawn_anew) {
      EXPECT_EQ(v.panels[c.asking]->rendered, rendered + 1);
      EXPECT_LT(v.root().snapshoted_layers, 2u);
    } else {
      EXPECT_EQ(v.panels[0]->rendered, bottom);  // the snapshot still stands for the layers below
      EXPECT_EQ(v.root().snapshoted_layers, 2u);
    }
  }
}

TEST(ViewRootTopLayer, ToastsStackAroundTheUpperThirdTwentyApart) {
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  auto a = std::make_shared<Panel>(Rect{0, 0, 200, 40}, kBlue);
  auto b = std::make_shared<Panel>(Rect{0, 0, 100, 60}, kBlue);
  for (auto& p : {b, a}) {  // pushed in front: `a` ends up first
    auto done = std::make_shared<LayerCompletion>(4);
    run_arm(*tree.app, ev::PushTopItem{tree.view->root_id, std::make_shared<LayerSlot>(p, done)});
    EXPECT_EQ(done->state(), 1);
  }
  tree.status_pass();
  tree.frame();
  EXPECT_NEAR(a->laid.top, 0.29289323f * 600 - 55 + 10, 1e-3);
  EXPECT_NEAR(b->laid.top, a->laid.top + 60, 1e-3);
  EXPECT_FLOAT_EQ(a->laid.left, 300);  // centred in the area's width
  EXPECT_FLOAT_EQ(b->laid.left, 350);
  EXPECT_EQ(a->node.cell().layer, -1);  // placed in the top layer's row

  run_arm(*tree.app, ev::RemoveTopItem{tree.view->root_id, 12345});
  EXPECT_EQ(tree.view_root()->top_layer.rows.len(), 2u);
  EXPECT_FALSE(tree.view_root()->top_layer.node.status() & UiNodeStatus::DIRTY);
  run_arm(*tree.app, ev::RemoveTopItem{tree.view->root_id, a->node.id()});
  EXPECT_EQ(tree.view_root()->top_layer.rows.len(), 1u);
  EXPECT_TRUE(tree.view_root()->top_layer.node.status() & UiNodeStatus::TREE_CHANGED);
}

struct NoAncestors final : UiWidgetAncestors {
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

WidgetEventControl send(TestTree& tree, WidgetEventItem item) {
  NoAncestors none;
  return tree.view_root()->on_event(BoxedWidgetEvent{std::move(item), std::nullopt, 0}, none, tree.ctx());
}

TEST(ViewRootObscuredArea, ClipsOnlyWhenItReachesTheBottomAndScrollsWithinWhatItHides) {
  struct Case {
    float bottom;
    float clip_bottom;
  };
  for (Case c : {Case{596, 400}, Case{594, 600}}) {
    Layers v(1);
    v.tree.ctx().meta.bottom_overlay = Rect{0, 400, 800, c.bottom};
    v.tree.frame();
    EXPECT_FLOAT_EQ(v.panels[0]->clip.bottom, c.clip_bottom) << c.bottom;
  }

  Layers v(1);
  // No obscured area: nothing is hidden, a scroll changes nothing.
  WidgetEventControl r = send(v.tree, WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{0, -50}));
  EXPECT_EQ(v.root().scroll_y, 0);
  EXPECT_EQ(r.event->item.get<WidgetEventKind::Scroll>()->y, -50);

  v.tree.ctx().meta.bottom_overlay = Rect{0, 400, 800, 600};
  r = send(v.tree, WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{0, -50}));
  EXPECT_EQ(v.root().scroll_y, 50);
  EXPECT_EQ(r.event->item.get<WidgetEventKind::Scroll>()->y, 0);  // absorbed by the view
  r = send(v.tree, WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{0, -500}));
  EXPECT_EQ(v.root().scroll_y, 200);  // at most the hidden height
  EXPECT_EQ(r.event->item.get<WidgetEventKind::Scroll>()->y, -350);

  // A rectangle below the visible area moves up by what the view scrolled.
  v.root().scroll_y = 0;
  r = send(v.tree, WidgetEventItem::make<WidgetEventKind::NodeRequest>(
                       NodeRequest{NodeRequest::kReveal, Rect{0, 420, 10, 450}, nullptr}));
  EXPECT_EQ(v.root().scroll_y, 50);
  EXPECT_EQ(r.event->item.get<WidgetEventKind::NodeRequest>()->rect, (Rect{0, 370, 10, 400}));
  // A boxed message is not a rectangle to reveal.
  r = send(v.tree, WidgetEventItem::make<WidgetEventKind::NodeRequest>(
                       NodeRequest{NodeRequest::kMessage, Rect{0, 0, 10, 10}, nullptr}));
  EXPECT_EQ(v.root().scroll_y, 50);

  // Clearing the area resets the scroll and lays the window out again.
  v.tree.status_pass();
  v.tree.frame();
  const int laid = v.panels[0]->laid_out;
  v.tree.ctx().meta.bottom_overlay = Rect{};
  send(v.tree, WidgetEventItem::make<WidgetEventKind::ObscuredArea>(std::nullopt));
  EXPECT_EQ(v.root().scroll_y, 0);
  EXPECT_TRUE(v.root().node.status() & UiNodeStatus::DIRTY);
  v.tree.status_pass();
  v.tree.frame();
  EXPECT_EQ(v.panels[0]->laid_out, laid + 1);
}

TEST(ViewRootEvents, ATapClearsTheFocusAndStops) {
  Layers v(1);
  auto tap = std::make_shared<RecognizedGesture>(RecognizedGesture{gesture::Tap{{1, 1}}});
  WidgetEventControl r = send(v.tree, WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{tap, 0}));
  EXPECT_EQ(r.code, WidgetEventCode::Stop);
  EXPECT_EQ(v.tree.sink.count(app_event_tag<ev::ClearFocus>), 1u);
}

}  // namespace
}  // namespace kgui::view_root_test
