/*
 * Drives a Dialog through its life in a test window: shown, attached to the top layer, opened from
 * its trigger, asked to close by input, and removed. Time comes from a manual clock, and posted
 * calls wait in the tree's sink until deliver() runs, so a test picks the moment at which a push,
 * a close or a removal takes effect. The usual order is show, deliver, status pass, frame, then
 * clock steps. The GPU tests at the end render offscreen and compare pixels with blends worked out
 * here.
 */
#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"

#include <gtest/gtest.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/app_utils/toast.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/test_widget.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_popups/snapshot_transition.h"

namespace kgui::dialog_test {
namespace {

using kgui::testing::tap_event;
using kgui::testing::TestTree;
using kgui::testing::TestWidget;
using kgui::testing::TreeRoot;

BoxedWidgetEvent key_event(KeyCode code, KeyState state) {
  auto key = std::make_shared<KeyboardEvent>();
  key->physical = PhysicalKey::from_code(code);
  key->state = state;
  return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Key>(std::move(key))};
}

// A dialog on the top layer of an 800 x 600 view root; its content is a 200 x 100 TestWidget, its trigger a
// TestWidget at (40, 40)-(80, 60) in the main layer.
struct DialogStage {
  // Member order matters: the clock is in place before the tree is built and outlives it, and
  // `trigger` refers to a widget inside the tree, so it must follow it.
  kgui::testing::ManualUiClock clock{1'000'000};
  TestTree tree{800, 600, 1, TreeRoot::ViewRoot};
  TestWidget& trigger = tree.root().add("trigger");
  UiDialogRef ref;
  // Counts the calls of on_close. The stage's handler does nothing else, so a request to close
  // leaves the dialog open until a test calls ref.close().
  int close_asks = 0;

  // `edit` runs after the defaults are set and may replace any of them, the child and on_close
  // included. With `deliver_push` false the dialog is still waiting in the sink when the
  // constructor returns, so a test can act before it is attached.
  explicit DialogStage(bool animations = true, const std::function<void(DialogProps&)>& edit = {},
                       bool deliver_push = true) {
    if (!animations) tree.ctx().meta.provide(UiAnimations{.enabled = false});
    trigger.rect = Rect{40, 40, 80, 60};
    // Places the trigger before the dialog is shown, so that its rectangle carries a current stamp
    // and the opening can start from it.
    cycle();
    DialogProps p;
    auto content = std::make_unique<TestWidget>("content");
    content->size = Offset{200, 100};
    p.child = UiWidgetBox(std::move(content));
    p.trigger_wg = trigger.node;
    // Captures `this`, so the stage must stay where it was built for as long as the dialog lives.
    p.on_close = [this](const UiDialogRef&) { ++close_asks; };
    if (edit) edit(p);
    ref = Dialog::show(tree.root().node, UiNode::create(), {}, {}, std::move(p));
    if (deliver_push) {
      tree.deliver();
      cycle();
    }
  }
  ~DialogStage() {
    // Runs the focus watcher's pending calls while the capturing sink is still installed.
    clock.advance(10'000'000);
    clock.timer_pass();
    // The timer pass only posts the watcher's calls; this runs them while the tree and the trigger
    // still exist.
    tree.deliver();
  }
  void cycle() {
    tree.status_pass();
    tree.frame();
  }
  // The dialog while the top layer holds it.
  Dialog* dialog() {
    // Looks at the front item only, so it suits tests in which the dialog is the first thing in
    // the layer. Do not keep the pointer past the deliver that removes the dialog.
    auto& items = tree.view_root()->top_layer.rows.items;
    return items.empty() ? nullptr : items.front()->as_any().downcast<Dialog>();
  }
  // `advance` is a step in microseconds from the present time, not a point in time.
  void frame_at(uint64_t advance) {
    clock.advance(advance);
    tree.animation_frame(kgui::ui_clock_now());
  }
  // Calls the dialog's handler directly, with no ancestors and no hit test, so a test sees how the
  // dialog itself treats an event whatever lies under the pointer. The dialog must be attached.
  WidgetEventControl send(BoxedWidgetEvent e) {
    std::vector<UiWidget*> none;
    AncestorsOver ancestors(none, 0, [](UiWidget* w) -> UiWidget& { return *w; });
    return dialog()->on_event(std::move(e), ancestors, tree.ctx());
  }
};

TEST(Dialog, ShowAttachesOpensFromTheTriggerAndCloseRunsTheCloseTransition) {
  DialogStage s;
  ASSERT_TRUE(s.dialog());
  EXPECT_TRUE(s.ref.feedback.is_set());
  Dialog& d = *s.dialog();
  // Compared with the mask itself, not with zero: all four bits have to be set, while further bits
  // may be.
  EXPECT_EQ(d.node.interest() & 0x17, 0x17);
  ASSERT_TRUE(d.st.trans);
  EXPECT_EQ(d.st.trans->trigger, (Rect{40, 40, 80, 60})) << "the trigger was placed in the current frame";
  EXPECT_FALSE(d.st.trans->anim.st & AnimationStatus::REVERSE);
  // 100 ms of the 250 ms opening: last_t is the progress before easing, so 0.4.
  s.frame_at(100'000);
  const float opened = d.st.trans->anim.last_t;
  EXPECT_NEAR(opened, 0.4f, 1e-4f);

  // Closing while opening turns the open transition round from where it is.
  s.ref.close();
  // close() sets this itself, before its message is delivered and well before the dialog leaves
  // the top layer.
  EXPECT_TRUE(s.ref.on_closed.is_set());
  s.tree.deliver();
  ASSERT_TRUE(d.st.trans);
  EXPECT_TRUE(d.st.trans->anim.st & AnimationStatus::REVERSE);
  EXPECT_NEAR(d.st.trans->anim.last_t, opened, 1e-6f);
  s.frame_at(99'000);  // the same controller, backwards: 0.4 of 250 ms
  // 0.4 less 99/250 is 0.004: 1 ms short of the end, so the next step of 2 ms finishes it.
  EXPECT_NEAR(d.st.trans->anim.last_t, 0.004f, 1e-4f);
  s.frame_at(2'000);  // ended: the removal is posted
  EXPECT_EQ(s.tree.sink.count(app_event_tag<ev::RemoveTopItem>), 1u);
  s.tree.deliver();
  EXPECT_FALSE(s.dialog());
}

TEST(Dialog, CloseTwiceResolvesOnceAndCloseBeforeThePushNeverShows) {
  {
    DialogStage s;
    // The baseline for the check below, since opening the dialog may already have posted calls of
    // this kind.
    const size_t before = s.tree.sink.count(app_event_tag<ev::RunOnWidget>);
    s.ref.close();
    s.ref.close();
    EXPECT_EQ(s.tree.sink.count(app_event_tag<ev::RunOnWidget>), before + 1) << "the second close posts nothing";
    EXPECT_TRUE(s.ref.feedback.is_set());
  }
  {
    // Leaves the push undelivered, so that push and close are both pending when deliver() runs.
    DialogStage s(true, {}, false);
    s.ref.close();
    s.tree.deliver();  // the push, then the close call
    s.cycle();
    ASSERT_TRUE(s.ref.feedback.is_set());
    Dialog* d = s.dialog();
    ASSERT_TRUE(d) << "attached only to be taken out again";
    // The cycle above ran with the dialog attached but already closed, so it was neither drawn nor
    // given a transition.
    EXPECT_FALSE(d->st.rendered);
    EXPECT_FALSE(d->st.trans);
    // The removal is a message of its own and needs this further deliver.
    s.tree.deliver();
    EXPECT_FALSE(s.dialog());
  }
}

TEST(Dialog, NoWindowForTheAnchorGivesFeedbackFalseAndClosesTheHandle) {
  kgui::testing::ManualUiClock clock(1'000'000);
  TestTree tree{800, 600, 1, TreeRoot::ViewRoot};
  UiNode stray = UiNode::create();  // in no window
  UiDialogRef ref = Dialog::show(stray, UiNode::create(), {}, {}, DialogProps{});
  tree.deliver();
  ASSERT_TRUE(ref.feedback.is_set());
  // Starts as the opposite of what is expected, so the check also fails if the future turns out
  // not to be ready.
  bool shown = true;
  auto f = ref.feedback.wait();
  // One poll with an empty waker is enough: the feedback is already set, so there is nothing to be
  // woken for.
  if (auto p = f.poll(klib::Waker{}); p.is_ready()) shown = p.value().get();
  EXPECT_FALSE(shown);
  EXPECT_TRUE(ref.on_closed.is_set()) << "the dropped widget sets on_closed";
}

TEST(Dialog, WithoutAnimationItIsCompleteAtOnceAndGoneAfterClose) {
  for (bool window_animations : {false, true}) {
    // Either switch alone turns the animation off: the first round has the window's off and the
    // dialog's on, the second the reverse.
    DialogStage s(window_animations, [&](DialogProps& p) { p.animation = window_animations ? false : true; });
    Dialog& d = *s.dialog();
    EXPECT_FALSE(d.st.trans);
    EXPECT_TRUE(d.st.rendered);
    s.ref.close();
    s.tree.deliver();  // the close: removal posted at once
    s.tree.deliver();
    EXPECT_FALSE(s.dialog());
  }
}

TEST(Dialog, ATriggerPlacedTwoFramesAgoGivesNoOrigin) {
  DialogStage s(true, {}, false);
  s.tree.frame();
  s.tree.frame();  // the trigger keeps the stamp of the frame before: still current (it is placed each frame)
  // Ages the stamp by hand, as each frame would renew it. The cast lets it wrap: a stamp of 1
  // becomes 65535. The optional holds a value here because the frames above placed the trigger.
  s.trigger.node.cell().placed_stamp = static_cast<uint16_t>(*s.trigger.node.cell().placed_stamp - 2);
  s.tree.deliver();
  // No frame here: it would place the trigger again and renew its stamp before the dialog could
  // look at it.
  s.tree.status_pass();
  ASSERT_TRUE(s.dialog() && s.dialog()->st.trans);
  EXPECT_FALSE(s.dialog()->st.trans->trigger) << "a pure fade at full size";
}

TEST(Dialog, EventRules) {
  // `code` is what on_event returns and `asks` how often on_close ran. They are checked apart
  // because GiveBack comes back whether or not the event asked to close.
  struct Case {
    const char* name;
    bool mask_close;
    BoxedWidgetEvent event;
    WidgetEventCode code;
    int asks;
  };
  auto wheel = [] { return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{0, 3})}; };
  using Code = WidgetEventCode;
  // Not const, because each event is moved out when it is sent; a case can run only once.
  Case cases[] = {
      {"wheel passes", true, wheel(), Code::Proceed, 0},
      {"mask tap with mask_close", true, tap_event(700, 500), Code::GiveBack, 1},
      {"mask tap without mask_close", false, tap_event(700, 500), Code::GiveBack, 0},
      {"Escape pressed", false, key_event(KeyCode::Escape, KeyState::Pressed), Code::GiveBack, 1},
      {"Escape released", false, key_event(KeyCode::Escape, KeyState::Released), Code::GiveBack, 0},
      {"other key", true, key_event(KeyCode::KeyZ, KeyState::Pressed), Code::GiveBack, 0},
      {"focus change", true, BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Focus>(true)}, Code::GiveBack, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Animation is off so that the rules are checked on a fully open dialog; during the opening,
    // taps on the content are treated differently.
    DialogStage s(false, [&](DialogProps& p) { p.mask_close = c.mask_close; });
    EXPECT_EQ(s.send(std::move(c.event)).code, c.code);
    EXPECT_EQ(s.close_asks, c.asks);
  }
  // Without on_close nothing asks, whatever the input.
  DialogStage s(false, [](DialogProps& p) {
    // Replaces the stage's counting handler, so this guards against a call through an empty one.
    p.on_close = nullptr;
    p.mask_close = true;
  });
  s.send(key_event(KeyCode::Escape, KeyState::Pressed));
  s.send(tap_event(700, 500));
  EXPECT_EQ(s.close_asks, 0);
}

TEST(Dialog, InertContentTapsCloseOnlyOutsideTheScaleRegion) {
  // Content with a scale region: a tap on its inert part stays; one outside asks to close.
  DialogStage s(false, [](DialogProps& p) {
    p.mask_close = true;
    auto content = std::make_unique<TestWidget>("content");
    content->size = Offset{200, 100};
    p.child = UiWidgetBox::make<DialogScaleRegion>(DialogScaleRegionProps{UiWidgetBox(std::move(content))});
  });
  // `edit` replaced the stage's child, so the region itself is the dialog's child.
  auto* region = s.dialog()->props.child.as_any().downcast<DialogScaleRegion>();
  ASSERT_TRUE(region);
  const Rect r = region->rects.reactive;
  ASSERT_LT(r.left, r.right);
  // This tap and the next lie one unit to either side of the region's left edge at the same
  // height, so only that edge decides between them.
  s.send(tap_event(r.left + 1, r.top + 1));
  EXPECT_EQ(s.close_asks, 0);
  s.send(tap_event(r.left - 1, r.top + 1));
  EXPECT_EQ(s.close_asks, 1);
  // Without a region every tap that reaches the dialog asks.
  DialogStage bare(false, [](DialogProps& p) { p.mask_close = true; });
  bare.send(tap_event(400, 300));
  EXPECT_EQ(bare.close_asks, 1);
  // But while it opens its content takes no taps: a tap where the content is drawn does not ask, one beside it
  // does.
  DialogStage opening(true, [](DialogProps& p) { p.mask_close = true; });
  Dialog& d = *opening.dialog();
  ASSERT_TRUE(d.st.trans);
  const Rect c = d.st.child.reactive;
  // Leaves room for the tap 5 units to the right of the content to fall inside the 800-wide
  // window.
  ASSERT_LT(c.right, 790);
  opening.send(tap_event((c.left + c.right) / 2, (c.top + c.bottom) / 2));
  EXPECT_EQ(opening.close_asks, 0);
  opening.send(tap_event(c.right + 5, (c.top + c.bottom) / 2));
  EXPECT_EQ(opening.close_asks, 1);
}

TEST(Dialog, DuringTheTransitionTheContentRegistersNoHitRectangles) {
  DialogStage s(true, [](DialogProps& p) {
    // Makes the content want gestures itself, so that it would win the hit test if it registered
    // its rectangle. The cast holds because the stage's default child is a TestWidget.
    static_cast<TestWidget&>(p.child.held()).node.add_interest(UiNodeInterest::GESTURES);
  });
  Dialog& d = *s.dialog();
  const UiNode content = d.props.child.ui_node();
  const Rect at = d.st.child.reactive;
  const float x = (at.left + at.right) / 2, y = (at.top + at.bottom) / 2;
  EXPECT_EQ(s.tree.ctx().hit_test(x, y, UiNodeInterest::GESTURES), d.node) << "the dialog's own rectangle";
  for (const Offset corner : {Offset{0, 0}, Offset{799, 599}}) {
    EXPECT_EQ(s.tree.ctx().hit_test(corner.x, corner.y, UiNodeInterest::GESTURES), d.node) << "covers the window";
  }
  // 250 ms in steps of 50 ms takes about five rounds; the limit of ten keeps a transition that
  // never ends from hanging the test.
  for (int i = 0; i < 10 && d.st.trans; ++i) {
    s.frame_at(50'000);
    s.cycle();
  }
  ASSERT_FALSE(d.st.trans);
  // A whole cycle without a transition, in which the content registers its own rectangle over the
  // dialog's.
  s.cycle();
  EXPECT_EQ(s.tree.ctx().hit_test(x, y, UiNodeInterest::GESTURES), content);
}

TEST(Dialog, TheFocusWatcherFocusesOnceDrawn) {
  DialogStage s(false);
  Dialog& d = *s.dialog();
  // Clears both bits, so that the watcher finds a dialog that neither has the focus nor has asked
  // for it.
  d.node.cell().status.fetch_and(static_cast<uint16_t>(~(UiNodeStatus::FOCUSED | UiNodeStatus::FOCUS_REQUEST)));
  s.clock.advance(Dialog::kFocusWatchUs);
  s.clock.timer_pass();
  // The timer does not touch the widget: it posts a call, and the request bit appears only once
  // that is delivered.
  EXPECT_EQ(s.tree.sink.count(app_event_tag<ev::RunOnWidget>), 1u);
  s.tree.deliver();
  EXPECT_TRUE(d.node.status() & UiNodeStatus::FOCUS_REQUEST);
}

// ---- frames on the GPU ----

using kgpu::testing::Rgba;

using kgui::testing::channel_diff;

// The straight-alpha blend of `top` at `alpha` (0..1) over an opaque `under`.
Rgba over(Rgba under, Color top, float alpha) {
  // The uint8_t operands are promoted to int, so t - u may be negative: from 200 towards 0 at 0.25
  // gives 150.
  auto mix = [&](uint8_t u, uint8_t t) { return uint8_t(std::lround(u + (t - u) * alpha)); };
  return Rgba{mix(under[0], top.r), mix(under[1], top.g), mix(under[2], top.b), 255};
}

TEST(DialogGpu, MidTransitionMaskAndScaledSnapshotThenAnInPlaceMaskStep) {
  kgui::testing::ManualUiClock clock(1'000'000);
  kgui::testing::OffscreenWindow window(200, 150, kgpu::TextureFormat::Rgba8Unorm, 1, TreeRoot::ViewRoot);
  TestTree& tree = window.tree;
  TestWidget& trigger = tree.root().add("trigger");
  trigger.rect = Rect{10, 10, 30, 30};
  tree.status_pass();
  ASSERT_TRUE(window.render());
  // Read before the dialog exists, at a point clear of the trigger and the centred content, as the
  // base colour for the later mask blends.
  const Rgba bg = window.pixel(190, 140);

  const Color red{220, 0, 0, 255};
  const Color mask{0, 0, 0, 200};
  // `leaf` points into the widget that `content` owns; it stays usable after the moves below while
  // the dialog is alive.
  auto [content, leaf] = kgui::testing::boxed_leaf({}, Size{80, 40});
  leaf->floor = Size{80, 40};
  leaf->color = red;
  DialogProps p;
  p.bg = ThemeColor::val(mask);
  p.trigger_wg = trigger.node;
  p.child = UiWidgetBox::make<Center>(CenterProps{0, std::move(content)});
  Dialog::show(tree.root().node, UiNode::create(), {}, {}, std::move(p));
  tree.deliver();
  tree.status_pass();
  ASSERT_TRUE(window.render());
  ASSERT_EQ(tree.view_root()->top_layer.rows.items.size(), 1u);
  Dialog& d = *tree.view_root()->top_layer.rows.items.front()->as_any().downcast<Dialog>();
  ASSERT_TRUE(d.st.trans);
  ASSERT_TRUE(leaf->placed_at);
  // The content's place at full size. Layout does not follow the animation; only the drawn
  // snapshot is scaled and moved.
  const Rect full = leaf->placed_at->reactive;

  clock.advance(125'000);  // half the opening: eased 0.875
  tree.animation_frame(kgui::ui_clock_now());
  ASSERT_TRUE(window.render());
  const float e = 0.875f, s = snapshot_travel(e);
  EXPECT_NEAR(d.st.trans->composite.opacity, e, 1e-6f);
  // 200 x 0.875 = 175, cut to a whole alpha step before it is scaled to 0..1.
  const Rgba masked = over(bg, mask, std::trunc(200 * e) / 255.0f);
  EXPECT_LE(channel_diff(window.pixel(190, 140), masked), 2) << "mask alpha x eased progress";
  // The snapshot's centre travels from the trigger's centre towards its own along s, scaled by e about it.
  const Vec2 c{(full.left + full.right) / 2, (full.top + full.bottom) / 2};
  // 20 is the trigger's centre on both axes, (10 + 30) / 2. The travel `s` and the scale `e` are
  // separate values, so the centre cannot be worked out from `e` alone.
  const Vec2 at{s * c.x + (1 - s) * 20, s * c.y + (1 - s) * 20};
  // The mask is drawn first and the snapshot over it, so the content blends with the masked colour
  // and not with the bare background.
  EXPECT_LE(channel_diff(window.pixel(uint32_t(at.x), uint32_t(at.y)), over(masked, red, e)), 3) << "content";
  // The full-size content's corner lies outside the scaled snapshot.
  EXPECT_LE(channel_diff(window.pixel(uint32_t(full.right - 2), uint32_t(full.bottom - 2)), masked), 2);
  window.save_test_frame();

  // Another frame draws the snapshot from its cache; an animation step then rewrites the mask's vertices and
  // the snapshot's quad in place, with no new recording.
  ASSERT_TRUE(window.render());
  // With no status bit left set on the dialog, nothing pending from an earlier frame can call for
  // a new pass in place of the step.
  d.node.cell().status.store(0);
  const CtxRenderId frame = tree.ctx().render_id;
  clock.advance(25'000);
  tree.animation_frame(kgui::ui_clock_now());
  ASSERT_TRUE(window.redraw());
  EXPECT_TRUE(tree.ctx().render_id == frame) << "no new render pass";
  // Now 150 of 250 ms have passed. The eased value is read from the controller, so the pixel check
  // follows whatever progress it reports.
  const float e2 = d.st.trans->anim.value();
  EXPECT_GT(e2, e);
  EXPECT_LE(channel_diff(window.pixel(190, 140), over(bg, mask, std::trunc(200 * e2) / 255.0f)), 2);
}

// A notice shown while a dialog is open (a field's "Invalid Number" in a settings dialog) joins the dialog in
// the top layer; it must be drawn over the dialog's mask and content, not under them.
TEST(DialogGpu, AToastShownWhileTheDialogIsOpenIsDrawnAboveIt) {
  kgui::testing::ManualUiClock clock(1'000'000);
  kgui::testing::OffscreenWindow window(200, 150, kgpu::TextureFormat::Rgba8Unorm, 1, TreeRoot::ViewRoot);
  TestTree& tree = window.tree;
  // The dialog is then complete in its first render, so no half-faded colour gets into the
  // comparison.
  tree.ctx().meta.provide(UiAnimations{.enabled = false});
  tree.status_pass();
  // Fully opaque: a notice drawn under the mask would vanish, not merely look darker.
  const Color opaque_mask{0, 0, 0, 255};
  auto [content, dialog_leaf] = kgui::testing::boxed_leaf({}, Size{160, 120});
  dialog_leaf->floor = Size{160, 120};
  dialog_leaf->color = Color{0, 0, 220, 255};
  DialogProps p;
  p.bg = ThemeColor::val(opaque_mask);
  p.child = UiWidgetBox::make<Center>(CenterProps{0, std::move(content)});
  Dialog::show(tree.root().node, UiNode::create(), {}, {}, std::move(p));
  tree.deliver();
  tree.status_pass();
  ASSERT_TRUE(window.render());

  const Color red{220, 0, 0, 255};
  auto [notice, toast_leaf] = kgui::testing::boxed_leaf({}, Size{40, 10});
  toast_leaf->floor = Size{40, 10};
  toast_leaf->color = red;
  Toast::show(Toast::build(ToastItem{std::move(notice), 5'000}), tree.root().node);
  tree.deliver();
  tree.status_pass();
  ASSERT_TRUE(window.render());
  ASSERT_EQ(tree.view_root()->top_layer.rows.items.size(), 2u);
  ASSERT_TRUE(toast_leaf->placed_at);
  // Sampled where the notice was really placed, so the test does not depend on where toasts stand
  // in the window.
  const Rect at = toast_leaf->placed_at->reactive;
  const Rgba shown = window.pixel(uint32_t((at.left + at.right) / 2), uint32_t((at.top + at.bottom) / 2));
  window.save_test_frame();
  EXPECT_LE(channel_diff(shown, Rgba{red.r, red.g, red.b, 255}), 2) << "the notice is hidden by the dialog";
}

}  // namespace
}  // namespace kgui::dialog_test
