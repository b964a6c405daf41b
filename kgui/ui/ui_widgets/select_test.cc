/*
 * Drives the drop-down chooser in a test widget tree under a hand-moved clock: taps and keys go
 * in, a status pass and a frame let them take effect, and the tests read the select's state,
 * children and geometry. SelectStage does this for most tests; the placement table calls
 * popup_rect directly, and the last test reads rendered pixels from an offscreen window. Clock
 * steps are in microseconds. A tap only queues a request, so its effect is visible after the cycle
 * that follows.
 */
#include "kgui/ui/ui_widgets/select.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/panel.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/test_widget.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {
namespace {

using kgui::testing::TestTree;
using Sel = Select<std::string, int>;
using List = Sel::List;

// Labels keyed by their position times ten.
SelectProps<std::string, int> labels(std::vector<std::string> items) {
  SelectProps<std::string, int> p;
  p.items = std::move(items);
  p.padding = BoxInsets{3, 6, 3, 6};
  // The callbacks give the key, whether an item is disabled, and the row widget. Keys differ from
  // positions on purpose of clarity: a value of 10 chooses row 1, and 55 matches no row.
  p.inflator = WidgetInflatorFns<std::string, int, TextRaw>{
      [](const std::string&, size_t i) { return static_cast<int>(10 * i); }, [](const std::string&) { return false; },
      [](std::string& s, size_t) { return TextRaw::from_ui_str(UiStr(s)); }};
  return p;
}

// The sized box in the trigger's choice slot (the first one under the trigger).
SizedBoxRaw& choice_box(Sel& s) { return *kgui::testing::widgets_of_type<SizedBoxRaw>(*s.st.widget).at(0); }

// A select whose trigger is placed at `at` in an 800 x 600 window; choices are logged.
struct SelectStage {
  // Declared before the tree, so the manual clock is in place while the tree is built and is
  // destroyed after it.
  kgui::testing::ManualUiClock clock{1'000'000};
  TestTree tree;
  // Points into the tree, which owns the select.
  Sel* select = nullptr;
  std::vector<size_t> chosen;

  explicit SelectStage(bool animations, SelectProps<std::string, int> p, Rect at = Rect{100, 300, 200, 320}) {
    // Must be provided before the first cycle, so that the select sees it from its first prepare
    // on.
    if (!animations) tree.ctx().meta.provide(UiAnimations{.enabled = false});
    // The callback holds `this`, so a stage must stay where it was constructed. It replaces any
    // on_select the caller had set.
    p.on_select = [this](Sel&, size_t i, UiWidgetAncestors&, UiContext&) { chosen.push_back(i); };
    auto w = std::make_unique<Sel>(std::move(p));
    select = w.get();
    tree.root().kids.items.push_back(
        UiWidgetBox::make<kgui::testing::FixedPlace>(kgui::testing::FixedPlaceProps{at, UiWidgetBox(std::move(w))}));
    tree.root().node.mark_dirty(true);
    cycle();
    cycle();  // the slots take what the first prepare queued
  }
  // One cycle carries a request all the way: on_update takes it and the popup is placed, so a test
  // may read options_rect right after a tap.
  void cycle() {
    tree.status_pass();
    tree.frame();
  }
  // The event goes to whatever lies at the point. While the popup is live, a tap at the trigger's
  // position therefore reaches the popup or the mask instead.
  void tap(float x, float y) {
    tree.dispatch_at(kgui::testing::tap_event(x, y), x, y, UiNodeInterest::GESTURES);
    cycle();
  }
  // The centre of the default rectangle {100, 300, 200, 320}. A stage placed elsewhere has to call
  // tap with its own point.
  void tap_trigger() { tap(150, 310); }
  // One animation frame `step` later, then a cycle.
  void frame_after(uint64_t step) {
    // The clock moves first, so the frame sees the new time. The closing cycle then lets on_update
    // drop a transition that has just ended.
    clock.advance(step);
    tree.animation_frame(kgui::ui_clock_now());
    cycle();
  }
  void run_animation() {
    // Runs until the select stops asking for frames, and returns at once when it never asked. The
    // bound of 40 frames of 50 ms, 2 s in all, keeps a transition that does not end from hanging
    // the test.
    for (int i = 0; i < 40 && (select->node.interest() & UiNodeInterest::ANIMATION_FRAMES); ++i) frame_after(50'000);
  }
  bool shown() const { return select->st.shown.has_value(); }
  // The centre of option row i, in window coordinates.
  PointF row_centre(size_t i) {
    auto& list = select->option_list_mut();
    // Needs an open popup that has been placed: `at` throws for a row without info, and
    // options_rect is read without a check.
    const OptionRowInfo& info = list.st.wg_infos.at(i);
    const Rect r = *select->st.options_rect;
    // Centred across the popup only; vertically the point is one unit below the row's top edge,
    // which is enough to hit it.
    return PointF{(r.left + r.right) / 2, info.top + 1};
  }
  void key(KeyCode code, KeyState state) {
    KeyboardEvent k;
    k.physical = PhysicalKey::from_code(code);
    k.state = state;
    {
      // What the window's frame does after its passes: note the focused node for key delivery.
      auto v = tree.view->lock.lock();
      // Keys go to the node noted here, so it is looked up again for every key. The enclosing
      // block releases the view's lock before the event is delivered.
      v->focused = StatusManager::find_focused(*v->root);
    }
    post_app_event(ev::FocusedKey{1, std::make_shared<const KeyboardEvent>(k)});
    tree.deliver();
  }
  void stroke(KeyCode code) {
    // Both halves of the stroke are delivered before the cycle, which then applies what they
    // requested.
    key(code, KeyState::Pressed);
    key(code, KeyState::Released);
    cycle();
  }
};

// The fixture exists for the fonts: pinned ones are set once before its first test, so text
// measures do not depend on the machine. The placement table measures no text and uses a plain
// TEST in a suite of its own.
class SelectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(kgui::testing::pinned_font_config()); }
};

TEST_F(SelectTest, AValueMatchingNothingLeavesAnEmptySlotAndTheTriggerFollowsTheWidestOption) {
  UiContextMeta meta;
  // Measures with an empty context, so the result rests on the slot sizes that the stage's own
  // cycles have already set.
  auto width_of = [&](Sel& s) { return visit_child_measure(s, UiLayoutInfo{{0, 0}, 800, 600}, meta); };
  // Before the options are measured: an empty 18 x 12 slot.
  auto p = labels({"One", "Seventeen"});
  p.value = 55;
  // Never put in a tree, so no prepare runs and the state is the constructor's.
  Sel unmeasured(std::move(p));
  EXPECT_FALSE(unmeasured.st.selected);
  SizedBoxRaw& slot = choice_box(unmeasured);
  EXPECT_EQ(slot.props.size, (Size{18, 12}));
  ASSERT_TRUE(slot.child());
  EXPECT_TRUE(slot.child()->as_any().downcast<EmptyBox>());

  // No items: the slot stays 18 x 12 after measuring.
  SelectStage empty(false, labels({}));
  EXPECT_EQ(empty.select->st.options_max_size, (Size{18, 12}));
  EXPECT_EQ(choice_box(*empty.select).props.size, (Size{18, 12}));

  // The slot is as wide as the widest option whichever is chosen, and as high as the tallest.
  float widths[2];
  for (int chosen : {0, 1}) {
    auto q = labels({"One", "Seventeen"});
    // The key of row `chosen`: 0 or 10.
    q.value = 10 * chosen;
    SelectStage s(false, std::move(q));
    EXPECT_EQ(s.select->st.selected, static_cast<size_t>(chosen));
    const Size max = s.select->st.options_max_size;
    EXPECT_EQ(choice_box(*s.select).props.size, max);
    EXPECT_GT(max.width, 40) << "a bold 'Seventeen'";
    widths[chosen] = width_of(*s.select).width;
    // Left padding, choice slot, arrow box, right padding. The arrow box is a square with the
    // slot's height as its side, so a slot of 60 x 16 would give 6 + 60 + 16 + 6 = 88.
    EXPECT_FLOAT_EQ(widths[chosen], 6 + max.width + max.height + 6);
  }
  EXPECT_EQ(widths[0], widths[1]);
  SelectStage narrow(false, labels({"One"}));
  // Subtracting 12 removes the two side paddings and leaves the choice and arrow boxes of the
  // wider select.
  EXPECT_LT(narrow.select->st.options_max_size.width, widths[0] - 12);
}

TEST_F(SelectTest, ChoosingOpensClosesAndCallsOnSelectRebuildingTheChoiceOnlyWhenItChanged) {
  auto p = labels({"One", "Two", "Three"});
  p.value = 10;
  SelectStage s(false, std::move(p));
  // The address serves as the box's identity: refresh_content builds a new box, so an unchanged
  // pointer means it did not run.
  SizedBoxRaw* before = &choice_box(*s.select);
  s.tap_trigger();
  ASSERT_TRUE(s.shown());
  // The trigger, the mask and the popup box; a closed select has the trigger alone.
  ASSERT_EQ(s.select->children().len(), 3u);
  // Row 1 has key 10, so it is the option already chosen.
  const PointF chosen_row = s.row_centre(1);
  s.tap(chosen_row.x, chosen_row.y);
  // The callback runs for a repeated choice too; just the rebuild of the slot is skipped.
  EXPECT_EQ(s.chosen, (std::vector<size_t>{1}));
  EXPECT_FALSE(s.shown());
  EXPECT_EQ(s.select->children().len(), 1u);
  EXPECT_EQ(&choice_box(*s.select), before) << "the same choice is not built again";

  s.tap_trigger();
  // Asked for again, because the popup has been placed anew since the last opening.
  const PointF other = s.row_centre(2);
  s.tap(other.x, other.y);
  EXPECT_EQ(s.chosen, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(s.select->st.selected, 2u);
  // The new box is made while the slot still holds the old one, so the addresses differ after a
  // rebuild.
  EXPECT_NE(&choice_box(*s.select), before);
  EXPECT_FALSE(s.shown());
}

TEST_F(SelectTest, ADisabledSelectIgnoresTaps) {
  auto p = labels({"One", "Two"});
  p.disabled = true;
  SelectStage s(false, std::move(p));
  std::vector<UiWidget*> path;
  // An empty ancestor path is enough here, as the select's on_event does not look at it.
  AncestorsOver ancestors(path, 0, [](UiWidget* w) -> UiWidget& { return *w; });
  // Stopped, not passed on, so nothing above the select sees a tap on a disabled trigger.
  EXPECT_EQ(s.select->on_event(kgui::testing::tap_event(150, 310), ancestors, s.tree.ctx()).code,
            WidgetEventCode::Stop);
  // The same tap again, this time sent through the tree by position.
  s.tap_trigger();
  EXPECT_FALSE(s.shown());
  // No request may stay queued either, or a later update would open the popup.
  EXPECT_FALSE(s.select->st.pending_transition);
}

TEST(SelectPlacement, PopupOpensAtTheTriggersTopMovesUpNearTheBottomAndIsCapped) {
  const Rect area{0, 0, 800, 600};
  // Rectangles are left, top, right, bottom. In this area the cap is 540 and the gap kept below a
  // moved popup is 30. For "taller than 90 %", 10 + 540 = 550 does not pass 600, so the top stays
  // at 10. A popup 80 wide centred on 150 spans 110 to 190.
  struct Case {
    const char* name;
    Rect trigger;
    Size measured;
    Rect expected;
  } cases[] = {
      {"fits: top at the trigger's top, centred on it", {100, 300, 200, 320}, {80, 100}, {110, 300, 190, 400}},
      // 500 + 200 passes 600: the bottom goes 5 % of 600 = 30 above the area's bottom.
      {"near the bottom", {100, 500, 200, 520}, {80, 200}, {110, 370, 190, 570}},
      {"taller than 90 %", {100, 10, 200, 30}, {80, 900}, {110, 10, 190, 550}},
      {"capped and near the bottom", {100, 400, 200, 420}, {80, 900}, {110, 30, 190, 570}},
      {"a NaN height takes the cap",
       {100, 0, 200, 20},
       {80, std::numeric_limits<float>::quiet_NaN()},
       {110, 0, 190, 540}},
      {"a trigger above the area opens at the area's top", {100, -50, 200, -30}, {80, 100}, {110, 0, 190, 100}},
      {"not clamped sideways", {-40, 100, 0, 120}, {80, 100}, {-60, 100, 20, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger stands for both rectangles: the reactive one gives the horizontal centre, the
    // visible one the top.
    EXPECT_EQ(select_detail::popup_rect(area, c.trigger, c.trigger, c.measured), c.expected);
  }
}

TEST_F(SelectTest, APopupOpenedNearTheBottomEndsAboveItInTheHarness) {
  // The trigger starts at 560, so a popup higher than 40 passes the window's bottom at 600 and has
  // to move up.
  SelectStage s(false, labels({"One", "Two", "Three", "Four"}), Rect{100, 560, 200, 580});
  s.tap(150, 570);
  ASSERT_TRUE(s.shown());
  const Rect r = *s.select->st.options_rect;
  // 5 % of 600 is 30. The bottom edge is the same whatever height the rows measure, so the check
  // needs no text size.
  EXPECT_FLOAT_EQ(r.bottom, 600 - 30);
  EXPECT_LT(r.top, 560);
  EXPECT_FLOAT_EQ((r.left + r.right) / 2, 150);
}

TEST_F(SelectTest, WithoutAnimationsOpenAndCloseTakeEffectAtTheNextUpdate) {
  SelectStage s(false, labels({"One", "Two"}));
  s.tap_trigger();
  EXPECT_TRUE(s.shown());
  // With animations off, start_transition returns before it creates a transition or asks for
  // frames, and `shown` alone decides whether the popup is live.
  EXPECT_FALSE(s.select->st.trans);
  EXPECT_FALSE(s.select->node.interest() & UiNodeInterest::ANIMATION_FRAMES);
  s.tap(700, 50);  // the mask
  EXPECT_FALSE(s.shown());
  EXPECT_FALSE(s.select->st.trans);
  EXPECT_EQ(s.select->children().len(), 1u);
}

TEST_F(SelectTest, OpeningTakes250msAndClosingAbout166ms) {
  SelectStage s(true, labels({"One", "Two"}));
  s.tap_trigger();
  ASSERT_TRUE(s.select->st.trans);
  // One millisecond before the end; the next step lands exactly on 250 ms, so the pair pins the
  // duration from both sides.
  s.frame_after(249'000);
  EXPECT_TRUE(s.select->st.trans) << "still opening at 249 ms";
  s.frame_after(1'000);
  EXPECT_FALSE(s.select->st.trans) << "open at 250 ms, drawn directly";
  EXPECT_TRUE(s.shown());

  s.tap(700, 50);
  ASSERT_TRUE(s.select->st.trans);
  // `shown` is cleared when the close begins, while the running transition keeps the popup and its
  // mask among the children.
  EXPECT_FALSE(s.shown());
  // Closing takes two thirds of the opening time, 250 / 1.5 = 166.7 ms, so 166 is just short of it
  // and 167 just past.
  s.frame_after(166'000);
  EXPECT_TRUE(s.select->st.trans) << "still closing at 166 ms";
  EXPECT_EQ(s.select->children().len(), 3u);
  s.frame_after(1'000);
  EXPECT_FALSE(s.select->st.trans) << "released after 166.7 ms";
  EXPECT_EQ(s.select->children().len(), 1u);
  // The order key and the last rectangle are needed while the popup is still drawn, and on_update
  // drops them together with the transition.
  EXPECT_FALSE(s.select->st.options_ts);
  EXPECT_FALSE(s.select->st.options_rect);
}

TEST_F(SelectTest, ACloseDuringOpeningReversesFromTheCurrentProgress) {
  SelectStage s(true, labels({"One", "Two"}));
  s.tap_trigger();
  s.frame_after(100'000);
  // 100 of 250 ms gives 0.4.
  const float reached = s.select->st.trans->anim.last_t;
  EXPECT_NEAR(reached, 0.4f, 1e-4f);
  // The clock does not move for this tap, so the progress must be unchanged. A newly made closing
  // transition would not start from 0.4.
  s.tap(700, 50);
  ASSERT_TRUE(s.select->st.trans);
  EXPECT_NEAR(s.select->st.trans->anim.last_t, reached, 1e-6f) << "no new transition";
  EXPECT_TRUE(s.select->st.trans->anim.st & AnimationStatus::REVERSE);
  EXPECT_FALSE(s.shown());
  // The way back runs at the opening's speed: 0.4 of 250 ms is 100 ms, so 99 ms is not enough and
  // 101 ms is. At the closing speed it would have ended after about 67 ms.
  s.frame_after(99'000);
  EXPECT_TRUE(s.select->st.trans) << "0.4 of 250 ms back";
  s.frame_after(2'000);
  EXPECT_FALSE(s.select->st.trans);
  EXPECT_EQ(s.select->children().len(), 1u);
}

TEST_F(SelectTest, WhileClosingTheMaskCoversTheTriggerAndATapRenewsTheClose) {
  SelectStage s(true, labels({"One", "Two"}));
  s.tap_trigger();
  s.run_animation();
  // Noted while the popup is open, to check below that closing keeps its place among the popups.
  const uint64_t key = *s.select->st.options_ts;
  s.tap(700, 50);
  ASSERT_TRUE(s.select->st.trans);
  s.frame_after(50'000);
  const float t = s.select->st.trans->anim.last_t;
  s.tap_trigger();  // on the mask: closes again, does not reopen
  EXPECT_FALSE(s.shown());
  ASSERT_TRUE(s.select->st.trans);
  // The second request finds a transition and `shown` already empty, so on_update plays the
  // reverse again from the same progress and does not call close_popup.
  EXPECT_TRUE(s.select->st.trans->anim.st & AnimationStatus::REVERSE);
  EXPECT_NEAR(s.select->st.trans->anim.last_t, t, 1e-6f);
  EXPECT_EQ(s.select->st.options_ts, key) << "the order key is kept until the release";
  s.run_animation();
  EXPECT_FALSE(s.select->st.options_ts);
  EXPECT_EQ(s.select->children().len(), 1u);
}

TEST_F(SelectTest, ArrowKeysAndEnterChooseInTheOpenList) {
  // The two settings release the list's focus in different ways: without animations close_popup
  // does it at once, with them it is left to the next focus phase. Both must end in the same
  // state.
  for (bool animations : {false, true}) {
    SCOPED_TRACE(animations ? "animations on" : "animations off");
    SelectStage s(animations, labels({"One", "Two", "Three"}));
    List& list = s.select->option_list_mut();
    s.tap_trigger();
    // Returns at once when animations are off, so both passes share the same steps.
    s.run_animation();
    ASSERT_TRUE(s.shown());
    // The tap on the trigger gives the list its focus, without which the strokes below would not
    // reach it.
    EXPECT_TRUE(list.node.status() & UiNodeStatus::FOCUSED) << "the list has the focus";
    s.stroke(KeyCode::ArrowDown);
    s.stroke(KeyCode::ArrowDown);
    // Rows count from 0, so the second option is active after two strokes.
    EXPECT_EQ(list.st.actived, 1u);
    s.stroke(KeyCode::Enter);
    // Lets a closing animation finish, so the trigger is the only child left in both passes.
    s.run_animation();
    EXPECT_EQ(s.chosen, (std::vector<size_t>{1}));
    EXPECT_EQ(s.select->st.selected, 1u);
    EXPECT_FALSE(s.shown());
    EXPECT_EQ(s.select->children().len(), 1u);
    // The closed list holds no focus, and nothing above it still says a focused node lies below.
    EXPECT_FALSE(list.node.status() & (UiNodeStatus::FOCUSED | UiNodeStatus::FOCUS_REQUEST));
    // The root's word is checked because it sums up the tree below: a stale mark there would
    // outlive the list's own.
    EXPECT_FALSE(s.tree.root().ui_node().cell().any_status() & UiNodeStatus::FOCUSED);

    // Opened again, the list takes the focus again and the keys reach it.
    s.tap_trigger();
    s.run_animation();
    ASSERT_TRUE(s.shown());
    EXPECT_TRUE(list.node.status() & UiNodeStatus::FOCUSED);
    // From row 1, one step up gives row 0.
    s.stroke(KeyCode::ArrowUp);
    EXPECT_EQ(list.st.actived, 0u);
  }
}

// ---- frames on the GPU ----

using kgpu::testing::Rgba;
using kgui::testing::channel_diff;

// A select under a later sibling that covers where its popup opens: the popup is drawn above the sibling,
// faded in through the composition layer while it opens, and drawn directly once open.
TEST_F(SelectTest, ThePopupIsDrawnAboveLaterSiblingsFadedWhileOpeningAndDirectlyOnceOpen) {
  kgui::testing::ManualUiClock clock(1'000'000);
  kgui::testing::OffscreenWindow window(240, 200);
  TestTree& tree = window.tree;
  auto w = std::make_unique<Sel>(labels({"One", "Two", "Three"}));
  Sel& select = *w;
  // The select goes in before the cover, so in plain child order the cover would paint over the
  // popup.
  tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{Rect{60, 20, 160, 40}, UiWidgetBox(std::move(w))}));
  const Color green{0, 200, 0, 255};
  // Starts at 60, below the trigger's bottom at 40, so the trigger stays visible while the popup,
  // which opens at 20, reaches over the cover.
  const Rect cover{0, 60, 240, 200};
  tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{cover, UiWidgetBox::make<kgui::testing::Panel>(cover, green)}));
  tree.root().node.mark_dirty(true);
  auto record = [&](UiContextData& ctx) {
    for (size_t i = 0; i < tree.root().kids.len(); ++i) visit_child_render(tree.root().kids.get_mut(i), ctx);
  };
  auto frame = [&] {
    tree.status_pass();
    return window.render(record);
  };
  ASSERT_TRUE(frame());
  // The second frame takes the slot content that the first one's prepare queued.
  ASSERT_TRUE(frame());
  // A point clear of both the trigger and the cover. It gives the theme background, which is also
  // the popup's fill.
  const Rgba bg = window.pixel(5, 5);
  ASSERT_EQ(window.pixel(110, 120), (Rgba{0, 200, 0, 255})) << "the sibling";

  std::vector<UiWidget*> path;
  AncestorsOver ancestors(path, 0, [](UiWidget* x) -> UiWidget& { return *x; });
  // Called directly, without a hit test; the status pass in the next frame picks up the request.
  select.on_event(kgui::testing::tap_event(110, 30), ancestors, tree.ctx());
  ASSERT_TRUE(frame());
  ASSERT_TRUE(select.st.trans);
  const Rect r = *select.st.options_rect;
  // Makes sure that the point sampled at y = 70 lies inside the popup and not on its lower edge.
  ASSERT_GT(r.bottom, 75);
  clock.advance(100'000);
  tree.animation_frame(kgui::ui_clock_now());
  ASSERT_TRUE(frame());
  // Opacity = the eased progress; a point near the popup's centre is inside the scaled snapshot.
  const float e = 1 - std::pow(1 - 0.4f, 3.0f);
  // A height of 70 is below the cover's top at 60, so the pixel shows the popup over the green
  // sibling.
  const uint32_t px = uint32_t((r.left + r.right) / 2), py = 70;
  const Rgba mid = window.pixel(px, py);
  // The difference is taken as int, so a darker top colour works too: 200 under 20 gives 200 - 180
  // * 0.784 = 58.9, rounded to 59.
  auto faded = [&](uint8_t under, uint8_t top) { return uint8_t(std::lround(under + (top - under) * e)); };
  EXPECT_LE(channel_diff(mid, Rgba{faded(0, bg[0]), faded(200, bg[1]), faded(0, bg[2]), 255}), 4)
      << int(mid[0]) << "," << int(mid[1]) << "," << int(mid[2]);

  // 300 ms in total, past the 250 ms of the opening.
  clock.advance(200'000);
  tree.animation_frame(kgui::ui_clock_now());
  ASSERT_TRUE(frame());
  ASSERT_FALSE(select.st.trans);
  // Draws once more with the transition gone, so the pixel read next comes from the direct path
  // and not from the composition layer.
  ASSERT_TRUE(frame());
  EXPECT_LE(channel_diff(window.pixel(px, py), bg), 2) << "open: the popup's background over the sibling";
  window.save_test_frame();
}

}  // namespace
}  // namespace kgui
