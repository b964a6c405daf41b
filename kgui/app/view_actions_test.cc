// The view actions of application events, run through their handler arms.

#include <gtest/gtest.h>

#include "kgui/app/app_event_arms.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/panel.h"
#include "kgui/testing/test_tree.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_view/view_root.h"

namespace kgui::view_actions_test {
namespace {

using testing::OffscreenWindow;
using testing::Panel;
using testing::TestTree;
using testing::TestWidget;
using testing::TreeRoot;
using S = UiNodeStatus;

constexpr Color kRed{255, 0, 0, 255};

// Pushes `widget` as a layer; returns the completion's final state.
uint8_t push_layer(TestTree& tree, std::shared_ptr<UiWidget> widget,
                   std::shared_ptr<LayerCompletion> done = std::make_shared<LayerCompletion>(2)) {
  // The slot goes into the event as a temporary, so the event holds its sole reference, which the
  // handler insists on before taking the widget. The default completion starts at 2, the waiting
  // state a layer request must still be in for its widget to be placed. The arm finishes before it
  // returns, so the state read next is final: 1 for placed, 0 for dropped.
  run_arm(*tree.app, ev::PushLayer{tree.view->root_id, std::make_shared<LayerSlot>(std::move(widget), done)});
  return done->state();
}

// Runs the scale event on a 100 by 61 pixel window whose display scale is 2, so the lowest UI
// scale allowed is 1/2. The metadata is compared first, then rendered pixels, which show whether
// the GPU uniform was written too.
TEST(SetUiScale, ScalesAreBoundedAndTheUniformFollows) {
  OffscreenWindow win(100, 61, kgpu::TextureFormat::Rgba8Unorm, 2.0f, TreeRoot::ViewRoot);
  UiContext& ctx = win.tree.ctx();
  auto square = [](UiContextData& c) { c.push_rect({0, 0, 8, 8}, kRed); };
  struct Case {
    uint32_t scale;
    float ui_scale, effective, width, height;
    uint32_t red_until;  // the square's right edge in pixels
  };
  // 1024/1024 gives 1.0, an effective scale of 2 and a viewport of 50 by 30, the half of 61/2
  // being dropped. 256/1024 gives 0.25, which is raised to 0.5, so the effective scale is 1 and
  // the viewport keeps all 100 by 61. The last case repeats the second to take the path where the
  // scale is unchanged.
  for (Case c :
       {Case{1024, 1.0f, 2.0f, 50, 30, 16}, Case{256, 0.5f, 1.0f, 100, 61, 8}, Case{256, 0.5f, 1.0f, 100, 61, 8}}) {
    SCOPED_TRACE(c.scale);
    win.tree.status_pass();
    run_arm(*win.tree.app, ev::SetUiScale{win.tree.view->root_id, c.scale});
    EXPECT_FLOAT_EQ(ctx.meta.zoom, c.ui_scale);
    EXPECT_FLOAT_EQ(ctx.meta.scale, c.effective);
    EXPECT_EQ(ctx.meta.viewport_width, c.width);
    EXPECT_EQ(ctx.meta.viewport_height, c.height);
    // A repeated value changes nothing but the root is still marked.
    EXPECT_TRUE(win.tree.view->root_node.status() & S::DIRTY);
    ASSERT_TRUE(win.render(square));
    // These two pixels bracket the square's right edge: its 8 units end at pixel 16 at scale 2 and
    // at pixel 8 at scale 1. Row 4 lies inside the square at both scales.
    EXPECT_EQ(win.pixel(c.red_until - 1, 4), (kgpu::testing::Rgba{255, 0, 0, 255}));
    EXPECT_NE(win.pixel(c.red_until, 4), (kgpu::testing::Rgba{255, 0, 0, 255}));
  }

  // A minimised window writes no uniform: the next frame still draws at the last scale written.
  ctx.meta.px_size = {0, 61};
  // 2048/1024 is 2.0, above the floor, so the zoom is stored, but the zero width makes the handler
  // skip the uniform write.
  run_arm(*win.tree.app, ev::SetUiScale{win.tree.view->root_id, 2048});
  EXPECT_FLOAT_EQ(ctx.meta.zoom, 2.0f);
  // The size is put back directly in the metadata, without an event, so the uniform keeps the
  // effective scale of 1 and the square still ends at pixel 8. Had zoom 2 been written, the scale
  // of 4 would have stretched it to pixel 32.
  ctx.meta.set_viewport({0, 0}, {100, 61});
  ASSERT_TRUE(win.render(square));
  EXPECT_EQ(win.pixel(7, 4), (kgpu::testing::Rgba{255, 0, 0, 255}));
  EXPECT_NE(win.pixel(8, 4), (kgpu::testing::Rgba{255, 0, 0, 255}));
}

// Removing a layer that holds the focus requests it back for the node focused before the push,
// unless that node already has it. The two rounds cover both sides of that condition.
TEST(LayerActions, RemovingTheFocusedLayerReturnsFocusToWhereItWas) {
  for (bool already_focused : {false, true}) {
    SCOPED_TRACE(already_focused);
    TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
    TestWidget& field = tree.root().add("field");
    field.node.add_interest(UiNodeInterest::KEYS);
    tree.status_pass();
    field.node.request_focus();
    tree.status_pass();
    ASSERT_TRUE(field.node.status() & S::FOCUSED);
    // The push copies the view's own focused field into the layer, not the node's status bit, so
    // the field is set by hand here.
    tree.view->lock.lock()->focused = field.node;

    auto dialog = std::make_shared<TestWidget>("dialog");
    ASSERT_EQ(push_layer(tree, dialog), 1);
    // Layer 0 is the tree's base layer, so the pushed dialog sits at index 1, and one layer is
    // left after its removal.
    EXPECT_EQ(tree.view_root()->layers[1].focused_before_push, field.node);
    dialog->node.add_interest(UiNodeInterest::KEYS);
    // The dialog has to hold the focus when it is removed, otherwise the handler would not
    // consider giving it back.
    dialog->node.request_focus();
    tree.status_pass();
    ASSERT_TRUE(dialog->node.status() & S::FOCUSED);
    ASSERT_FALSE(field.node.status() & S::FOCUSED);
    if (already_focused) {
      field.node.request_focus();
      tree.status_pass();
    }
    // Read before the removal, because the expected result depends on it: a request appears
    // exactly when the field was not focused.
    const bool field_focused = field.node.status() & S::FOCUSED;

    run_arm(*tree.app, ev::RemoveLayer{tree.view->root_id, dialog->node.id()});
    EXPECT_EQ(tree.view_root()->layers.size(), 1u);
    // The handler only requests the focus. No status pass has run since, so the request bit is
    // what can be seen, not a new focus.
    EXPECT_EQ(static_cast<bool>(field.node.status() & S::FOCUS_REQUEST), !field_focused);
  }
}

TEST(LayerActions, APushAfterTheRequesterStoppedWaitingDropsTheWidget) {
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  auto dialog = std::make_shared<Panel>(Rect{0, 0, 10, 10}, kRed);
  std::weak_ptr<Panel> gone = dialog;
  auto done = std::make_shared<LayerCompletion>(2);
  done->complete(0);  // the requester gave up
  // The dialog is moved in, so the test keeps only a weak reference, and its expiry shows that the
  // widget was destroyed. As the completion is already 0, the handler returns before it looks for
  // the window.
  push_layer(tree, std::move(dialog), done);
  EXPECT_EQ(tree.view_root()->layers.size(), 1u);
  EXPECT_TRUE(gone.expired());

  // No such window: dropped, completed with 0.
  auto other = std::make_shared<LayerCompletion>(2);
  run_arm(*tree.app, ev::PushLayer{0x1234, std::make_shared<LayerSlot>(std::make_shared<Panel>(Rect{}, kRed), other)});
  EXPECT_EQ(other->state(), 0);
}

// Reports a press as found once and then as gone, until the test sets the flag again.
struct FakePresses final : PressTracking {
  bool still_pressed = true;
  std::optional<PointF> long_press;
  bool remove_press(uint64_t, const RecognizedGesture&) override { return std::exchange(still_pressed, false); }
  std::optional<PointF> take_mouse_long_press() override { return long_press; }
};

// A timeout counts only if its press can still be removed from the tracking. Source 0 then posts
// the gesture as it is, while source 1 posts a long tap at the position the tracking hands over.
TEST(PressTimeout, ConfirmsAStillPendingPressOnly) {
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  auto presses = std::make_shared<FakePresses>();
  tree.window->lock.lock()->press_tracking = presses;
  // Drops whatever the setup posted, so the counts below cover the timeouts alone.
  tree.sink.take();
  const RecognizedGesture tap{gesture::SingleTap{{3, 4}}, 1, 2, {3, 4}};

  run_arm(*tree.app, ev::PressTimeout{tree.window->window_id, 0, tap});
  auto posted = tree.sink.take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].event.get<ev::WindowGesture>()->gesture.ty, tap.ty);

  // Already removed: nothing.
  run_arm(*tree.app, ev::PressTimeout{tree.window->window_id, 0, tap});
  EXPECT_TRUE(tree.sink.take().empty());

  // A mouse long press reports where the cursor is now.
  presses->still_pressed = true;
  presses->long_press = PointF{7, 8};
  // The event carries a tap at (3, 4), but the long tap must report (7, 8) from the tracking. The
  // device type 2 is still copied from the event.
  run_arm(*tree.app, ev::PressTimeout{tree.window->window_id, 1, tap});
  posted = tree.sink.take();
  ASSERT_EQ(posted.size(), 1u);
  const RecognizedGesture& g = posted[0].event.get<ev::WindowGesture>()->gesture;
  EXPECT_EQ(g.ty, (GestureKind{gesture::LongTap{{7, 8}}}));
  EXPECT_EQ(g.device_ty, 2);
}

TEST(NodeEvent, TravelsUpThePathToInterestedWidgetsUntilOneEndsIt) {
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  TestWidget& list = tree.root().add("list");
  TestWidget& row = list.add("row");
  TestWidget& item = row.add("item");
  // Row is left out on purpose: it lies on the path between item and list, and must be passed over
  // without ending the delivery.
  for (TestWidget* w : {&tree.root(), &list, &item}) w->node.add_interest(UiNodeInterest::REQUESTS);
  tree.status_pass();
  list.answer = TestWidget::answer_code(WidgetEventCode::Stop);
  auto target = std::make_shared<UiNode>(item.node);
  // The event gives x, y, width and height, while the widget receives edges: 1, 2, 3, 4 turns into
  // 1, 2, 1+3, 2+4.
  run_arm(*tree.app, ev::NodeEvent{target, NodeEventData{NodeRequest::kReveal, RectF{1, 2, 3, 4}}});
  EXPECT_EQ(item.events.size(), 1u);
  EXPECT_EQ(row.events.size(), 0u);  // not interested
  EXPECT_EQ(list.events.size(), 1u);
  EXPECT_EQ(tree.root().events.size(), 0u);  // list ended it
  EXPECT_EQ(item.events[0].item.get<WidgetEventKind::NodeRequest>()->rect, (Rect{1, 2, 4, 6}));

  // An answer outside the node-event codes ends the delivery (and is a contract breach in debug builds).
  list.answer = TestWidget::answer_code(WidgetEventCode::Activated);
  // In a debug build the assertion ends a child process and its message is matched. With
  // assertions compiled out the statement simply runs, and the handler logs the answer and stops.
  EXPECT_DEBUG_DEATH(run_arm(*tree.app, ev::NodeEvent{target, NodeEventData{}}), "node event answered");
}

TEST(FocusActions, ReleasingAnUnfocusedNodeDoesNothingAndClearFocusTurnsTextInputOff) {
  testing::ManualUiClock clock(1'000'000);
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  TestWidget& field = tree.root().add("field");
  TestWidget& other = tree.root().add("other");
  field.node.add_interest(UiNodeInterest::KEYS);
  tree.status_pass();
  field.node.request_focus();
  tree.status_pass();
  ASSERT_TRUE(field.node.status() & S::FOCUSED);
  // The release handler finds its view by comparing this field with the released node, so it must
  // name the field for the next check to mean anything.
  tree.view->lock.lock()->focused = field.node;
  field.events.clear();

  // No view has this node as its focus, so the handler returns before it clears a status or sends
  // an event.
  run_arm(*tree.app, ev::NodeReleased{std::make_shared<UiNode>(other.node)});
  EXPECT_TRUE(tree.view->root_node.cell().any_status() & S::FOCUSED);
  EXPECT_TRUE(field.events.empty());

  // Set to true first, so that the false found below can only come from the handler.
  tree.window->lock.lock()->ime_allowed = true;
  run_arm(*tree.app, ev::ClearFocus{tree.view->root_id});
  EXPECT_FALSE(field.node.status() & S::FOCUSED);
  EXPECT_FALSE(tree.window->lock.lock()->ime_allowed);
  // The redraw is scheduled only when the clearing actually took a focus away, so this timer also
  // shows that the branch ran.
  EXPECT_TRUE(UiTimer::global().lock()->frame_timers.contains(FrameTimerKey{0, tree.view->root_id, nullptr}));
}

}  // namespace
}  // namespace kgui::view_actions_test
