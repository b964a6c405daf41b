#include "kgui/ui/ui_widgets/ui_popups/popup.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/test_widget.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/context_values.h"

namespace kgui {
namespace {

using kgui::testing::boxed_leaf;
using kgui::testing::RuleLeaf;

struct PlacementCase {
  const char* name;
  Size window;
  Rect trigger;
  PopupPlace place;
  PopupPlaceAdjust adjust;
  PopupSize size;
  Size content;  // a width of infinity takes whatever width is offered
  Rect expected;
  int measures;
};

TEST(PopupPlacement, ChoosesTheSideAndShiftsIntoTheVisibleArea) {
  using P = PopupPlace;
  constexpr auto CW = PopupPlaceAdjust::Clockwise;
  constexpr auto Avail = PopupSize::Available;
  const PlacementCase cases[] = {
      // Nothing fits above a trigger at the very top: the next side clockwise, centred and pulled down.
      {"top-edge trigger goes right", {800, 600}, {100, 0, 140, 20}, P::Top, CW, Avail, {60, 30}, {145, 5, 205, 35}, 2},
      // ... and below when the right side has no room either, shifted left inside the margin.
      {"top-right trigger goes below",
       {800, 600},
       {760, 0, 790, 20},
       P::Top,
       CW,
       Avail,
       {60, 30},
       {735, 25, 795, 55},
       3},
      // Fits nowhere: farther right than down faces the centre from the right (Left), cut and shifted.
      {"fits nowhere, clockwise", {800, 600}, {700, 400, 740, 420}, P::Top, CW, Avail, {900, 700}, {5, 5, 695, 595}, 5},
      {"fits nowhere, no adjust",
       {800, 600},
       {700, 400, 740, 420},
       P::Top,
       PopupPlaceAdjust::None,
       Avail,
       {900, 700},
       {5, 5, 795, 395},
       1},
      // TargetWidth below: exactly the trigger's span, even where it reaches past the inset area.
      {"target width",
       {800, 600},
       {-20, 100, 60, 120},
       P::Bottom,
       CW,
       PopupSize::TargetWidth,
       {kUnbounded, 30},
       {-20, 125, 60, 155},
       1},
      {"target width on the right changes nothing",
       {800, 600},
       {100, 100, 140, 120},
       P::Right,
       CW,
       PopupSize::TargetWidth,
       {60, 30},
       {145, 95, 205, 125},
       1},
      // A viewport narrower than 10: the inset area collapses to its centre line.
      {"viewport narrower than 10", {8, 600}, {0, 100, 8, 120}, P::Top, CW, Avail, {kUnbounded, 30}, {4, 65, 4, 95}, 1},
      // Right of a trigger near the bottom: centred vertically, then shifted up to 5 above the bottom.
      {"right of a bottom trigger",
       {800, 600},
       {100, 570, 140, 590},
       P::Right,
       CW,
       Avail,
       {60, 50},
       {145, 545, 205, 595},
       1},
      // A window of no size must not compare NaNs: it counts as centred and the rule picks Bottom.
      {"zero-size window", {0, 0}, {0, 0, 0, 0}, P::Left, CW, Avail, {10, 10}, {0, 0, 0, 0}, 5},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [content, leaf] = boxed_leaf({}, c.content);
    leaf->floor = Size{std::isinf(c.content.width) ? 0 : c.content.width, c.content.height};
    PopupRawProps p;
    p.popup = std::move(content);
    p.place = c.place;
    p.place_adjust = c.adjust;
    p.popup_size = c.size;
    PopupRaw popup(std::move(p));
    UiContextMeta meta;
    meta.viewport_width = c.window.width;
    meta.viewport_height = c.window.height;
    const Rect got = popup.choose_popup_rect(c.trigger, meta);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(leaf->measures, c.measures);
  }
}

TEST(PopupPlacement, AvailableAreaPerSide) {
  const Rect visible{0, 0, 400, 300};
  const Rect t{100, 100, 150, 120};
  EXPECT_EQ(PopupRaw::available_rect(t, PopupSize::Available, PopupPlace::Top, visible), (Rect{5, 5, 395, 95}));
  EXPECT_EQ(PopupRaw::available_rect(t, PopupSize::Available, PopupPlace::Bottom, visible), (Rect{5, 125, 395, 295}));
  EXPECT_EQ(PopupRaw::available_rect(t, PopupSize::Available, PopupPlace::Left, visible), (Rect{5, 5, 95, 295}));
  EXPECT_EQ(PopupRaw::available_rect(t, PopupSize::Available, PopupPlace::Right, visible), (Rect{155, 5, 395, 295}));
  EXPECT_EQ(PopupRaw::available_rect(t, PopupSize::TargetWidth, PopupPlace::Top, visible), (Rect{100, 5, 150, 95}));
  // A trigger past the area's edge leaves an empty area, never an inverted one.
  EXPECT_EQ(PopupRaw::available_rect(Rect{500, 0, 520, 20}, PopupSize::Available, PopupPlace::Right, visible),
            (Rect{395, 5, 395, 295}));
}

// ---- behaviour through the harness ----

using kgui::testing::TestTree;
using kgui::testing::TestWidget;

// A popup whose trigger lies at (100, 300)-(140, 320) in an 800 x 600 window, its content a 100 x 40
// TestWidget that swallows taps; callbacks are logged.
struct PopupStage {
  kgui::testing::ManualUiClock clock{1'000'000};
  TestTree tree;
  PopupRaw* popup = nullptr;
  TestWidget* content = nullptr;
  std::vector<std::string> calls;

  explicit PopupStage(bool animations, const std::function<void(PopupRawProps&)>& edit = {}) {
    if (!animations) tree.ctx().meta.provide(UiAnimations{.enabled = false});
    auto c = std::make_unique<TestWidget>("content");
    content = c.get();
    content->size = Offset{100, 40};
    content->node.add_interest(UiNodeInterest::GESTURES);
    content->answer = TestWidget::answer_code(WidgetEventCode::Stop);
    PopupRawProps p;
    p.popup = UiWidgetBox(std::move(c));
    p.trigger = PopupTrigger::Tap;
    p.on_hide = [this](bool from_mask, UiWidgetAncestors&, UiContext&) {
      calls.push_back(from_mask ? "hide from mask" : "hide");
    };
    p.on_animation_done = [this](UiWidgetAncestors&, UiContext&) { calls.push_back("done"); };
    if (edit) edit(p);
    auto w = std::make_unique<PopupRaw>(std::move(p));
    popup = w.get();
    tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
        kgui::testing::FixedPlaceProps{Rect{100, 300, 140, 320}, UiWidgetBox(std::move(w))}));
    tree.root().node.mark_dirty(true);
    cycle();
  }
  // A status pass (updates, linking) and a frame.
  void cycle() {
    tree.status_pass();
    tree.frame();
  }
  void tap(float x, float y) {
    tree.dispatch_at(kgui::testing::tap_event(x, y), x, y, UiNodeInterest::GESTURES);
    cycle();
  }
  // Animation frames until nothing animates (or 2 s), each followed by a cycle.
  void run_animation(uint64_t step = 50'000) {
    for (int i = 0; i < 40 && (popup->node.interest() & UiNodeInterest::ANIMATION_FRAMES); ++i) {
      clock.advance(step);
      tree.animation_frame(kgui::ui_clock_now());
      cycle();
    }
  }
  bool shown() const { return popup->st.shown.has_value(); }
};

TEST(PopupRaw, TapOpensAboveTheTriggerAndAMaskTapClosesItWithAnimationsOnAndOff) {
  for (bool animations : {false, true}) {
    SCOPED_TRACE(animations ? "animated" : "immediate");
    PopupStage s(animations);
    EXPECT_EQ(s.popup->children().len(), 1u);
    s.tap(120, 310);
    EXPECT_TRUE(s.shown());
    EXPECT_EQ(s.popup->children().len(), 3u);
    EXPECT_EQ(s.popup->st.trans.has_value(), animations);
    s.run_animation();
    EXPECT_FALSE(s.popup->st.trans);
    // Centred above the trigger, 5 units up.
    EXPECT_EQ(s.popup->st.popup_rect, (Rect{70, 255, 170, 295}));
    EXPECT_TRUE(s.calls.empty()) << "a show calls nothing";

    s.tap(150, 270);  // inside the content: the content takes it
    EXPECT_EQ(s.content->events.size(), 1u);
    EXPECT_TRUE(s.shown());

    s.tap(600, 100);  // on the mask
    EXPECT_FALSE(s.shown());
    if (animations) {
      EXPECT_EQ(s.calls, (std::vector<std::string>{"hide from mask"})) << "on_hide when the hide is applied";
      EXPECT_EQ(s.popup->children().len(), 3u) << "the content stays while it hides";
      s.run_animation();
      EXPECT_EQ(s.calls, (std::vector<std::string>{"hide from mask", "done"}));
    } else {
      EXPECT_EQ(s.calls, (std::vector<std::string>{"done", "hide from mask"}));
    }
    EXPECT_EQ(s.popup->children().len(), 1u);
    EXPECT_FALSE(s.popup->st.trans);
  }
}

TEST(PopupRaw, ATapOnTheTriggerWhileShownIsAMaskTapUnlessNotCh) {
  struct Case {
    PopupMaskTap mask_tap;
    const char* expected;
  };
  for (const Case& c : {Case{PopupMaskTap::All, "hide from mask"}, Case{PopupMaskTap::NotCh, "hide"}}) {
    PopupStage s(false, [&](PopupRawProps& p) { p.mask_tap = c.mask_tap; });
    s.tap(120, 310);
    ASSERT_TRUE(s.shown());
    s.tap(120, 310);
    EXPECT_FALSE(s.shown());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"done", c.expected}));
  }
}

TEST(PopupRaw, DuringATransitionTheContentCannotBeTappedAndTapsLandOnTheMask) {
  PopupStage s(true);
  s.tap(120, 310);
  ASSERT_TRUE(s.popup->st.trans);
  s.tap(150, 270);  // the content's place while it grows: the mask takes it, inside the popup: nothing happens
  EXPECT_TRUE(s.content->events.empty());
  EXPECT_TRUE(s.shown());
  EXPECT_TRUE(s.calls.empty());
}

TEST(PopupRaw, ARequestAgainstARunningTransitionTurnsItRound) {
  PopupStage s(true);
  s.tap(120, 310);
  s.clock.advance(100'000);
  s.tree.animation_frame(kgui::ui_clock_now());
  const float opened = s.popup->st.trans->anim.last_t;
  EXPECT_NEAR(opened, 0.4f, 1e-4f);

  s.popup->request(false, false);  // hide while opening: on_hide at once, backwards from 0.4
  s.cycle();
  EXPECT_EQ(s.calls, (std::vector<std::string>{"hide"}));
  EXPECT_NEAR(s.popup->st.trans->anim.last_t, opened, 1e-6f);
  EXPECT_TRUE(s.popup->st.trans->anim.st & AnimationStatus::REVERSE);

  s.clock.advance(33'333);
  s.tree.animation_frame(kgui::ui_clock_now());
  s.popup->request(true, false);  // show while hiding: no on_animation_done, forwards again
  s.cycle();
  EXPECT_TRUE(s.shown());
  EXPECT_FALSE(s.popup->st.trans->anim.st & AnimationStatus::REVERSE);
  s.run_animation();
  EXPECT_EQ(s.calls, (std::vector<std::string>{"hide"}));
  EXPECT_TRUE(s.shown());
  EXPECT_FALSE(s.popup->st.trans);
}

TEST(PopupRaw, HoverOpensAtOnceAndLeavingDoesNotClose) {
  PopupStage s(false, [](PopupRawProps& p) { p.trigger = PopupTrigger::Hover; });
  EXPECT_EQ(s.popup->node.interest() & UiNodeInterest::HIT, UiNodeInterest::HOVER);
  std::vector<UiWidget*> path;
  AncestorsOver ancestors(path, 0, [](UiWidget* w) -> UiWidget& { return *w; });
  auto hover = [&](uint8_t left) {
    return s.popup->on_event(
        BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::HoverChange>(left), s.popup->node.id()}, ancestors,
        s.tree.ctx());
  };
  EXPECT_EQ(hover(0).code, WidgetEventCode::Proceed);
  s.cycle();
  EXPECT_TRUE(s.shown());
  EXPECT_EQ(hover(1).code, WidgetEventCode::Proceed);
  s.cycle();
  EXPECT_TRUE(s.shown());
  // A tap-triggered popup ignores hovers; a popup without a trigger has no hit rectangle of its own.
  PopupStage none_trigger(false, [](PopupRawProps& p) { p.trigger = PopupTrigger::None; });
  EXPECT_EQ(none_trigger.popup->node.interest(), 0);
  EXPECT_FALSE(none_trigger.tree.ctx().hit_test(120, 310, UiNodeInterest::HIT));
}

// ---- a frame on the GPU ----

using kgpu::testing::Rgba;

using kgui::testing::channel_diff;

TEST(PopupGpu, AnOpeningPopupIsDrawnScaledAboutTheTriggerAndFaded) {
  kgui::testing::ManualUiClock clock(1'000'000);
  kgui::testing::OffscreenWindow window(200, 150);
  TestTree& tree = window.tree;
  const Color blue{0, 0, 220, 255};
  const Color green{0, 200, 0, 255};
  auto [trigger, trigger_leaf] = boxed_leaf({}, Size{40, 20});
  trigger_leaf->color = green;
  auto [content, leaf] = boxed_leaf({}, Size{60, 40});
  leaf->floor = Size{60, 40};
  leaf->color = blue;
  PopupRawProps p;
  p.child = std::move(trigger);
  p.popup = std::move(content);
  p.trigger = PopupTrigger::Tap;
  auto w = std::make_unique<PopupRaw>(std::move(p));
  PopupRaw& popup = *w;
  tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{Rect{80, 100, 120, 120}, UiWidgetBox(std::move(w))}));
  tree.root().node.mark_dirty(true);
  auto record = [&](UiContextData& ctx) { visit_child_render(tree.root().kids.get_mut(0), ctx); };
  tree.status_pass();
  ASSERT_TRUE(window.render(record));
  const Rgba bg = window.pixel(5, 5);
  EXPECT_EQ(window.pixel(100, 110), (Rgba{0, 200, 0, 255})) << "the trigger";

  popup.request(true, false);
  tree.status_pass();
  ASSERT_TRUE(window.render(record));
  ASSERT_TRUE(popup.st.trans);
  ASSERT_EQ(popup.st.popup_rect, (Rect{70, 55, 130, 95})) << "above the trigger";
  clock.advance(125'000);
  tree.animation_frame(kgui::ui_clock_now());
  ASSERT_TRUE(window.render(record));
  // Eased 0.875: scaled by 0.875 about a centre that travelled s of the way from the trigger's centre.
  const float e = 0.875f, s = snapshot_travel(e);
  const Vec2 at{100, s * 75 + (1 - s) * 110};
  const Rgba mid = window.pixel(uint32_t(at.x), uint32_t(at.y));
  auto faded = [&](uint8_t under, uint8_t top) { return uint8_t(std::lround(under + (top - under) * e)); };
  EXPECT_LE(channel_diff(mid, Rgba{faded(bg[0], 0), faded(bg[1], 0), faded(bg[2], 220), 255}), 3);
  // The full-size content's top corner is outside the scaled snapshot.
  EXPECT_LE(channel_diff(window.pixel(71, 56), bg), 2);
  window.save_test_frame();
}

}  // namespace
}  // namespace kgui
