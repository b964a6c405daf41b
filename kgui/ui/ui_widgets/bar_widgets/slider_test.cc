/*
 * Checks the slider at three depths: in a record-only context whose vertices, node status and
 * posted events can be read back, in a tree driven by window pointer events, and in pixels from an
 * offscreen window. SliderFixture logs what the callback is offered, and its frame() drops what
 * the passes left pending, so that later checks see just the step under test. PlacedSlider sends
 * input through the tree instead, so the node's interest in input counts there. Much of the
 * arithmetic rests on a widget from 100 to 300: the pointer maps over its 200 units, the thumb's
 * centre travels from 107 to 293.
 */
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/ui/ui_context/context_values.h"

namespace kgui::slider_test {
namespace {

using kgui::testing::FakeAppEventSink;
using kgui::testing::run_passes;

// Event kinds as the sink counts them. An in-place update must post a redraw and no scheduled
// render, so the two have to be told apart.
constexpr uint8_t kScheduleRender = 8;
constexpr uint8_t kRedraw = 11;
constexpr Color kFill{200, 0, 0, 255};
constexpr Color kThumb{0, 200, 0, 255};
constexpr Color kThumbRing{0, 0, 200, 255};

// The fixture hands events to the slider with an empty ancestor list. at() aborts, so a slider
// that came to reach for an ancestor would end the test run at once.
struct NoAncestors final : UiWidgetAncestors {
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

// Compared with exact float equality, so the expected values are ones that come out exactly: on a
// width of 200, x = 150 gives 50 / 200 = 0.25, which a float holds without rounding.
struct Call {
  float now, before;
  bool done;
  friend bool operator==(const Call&, const Call&) = default;
};

// A slider in a record-only context under a root node (so that patches may ask for a redraw), with
// colours of its own so that its pieces can be told apart in the recorded vertices.
struct SliderFixture {
  // Members are destroyed in reverse order: the slider goes before the root node, the context and
  // the sink it was used with.
  FakeAppEventSink sink;
  UiContext ctx{400, 100, 1};
  UiNode root = UiNode::create();
  std::vector<Call> calls;
  bool answer = true;
  std::unique_ptr<Slider> slider;

  explicit SliderFixture(float progress = 0.5f, bool with_callback = true) {
    SliderProps props;
    props.progress = progress;
    props.progress_color = ThemeColor::val(kFill);
    props.thumb_color = ThemeColor::val(kThumb);
    props.thumb_border.color = ThemeColor::val(kThumbRing);
    if (with_callback) {
      // Captures `this`, so the fixture must stay at the address it was built at. The call is
      // logged before `answer` is returned, so a refused offer is in `calls` too.
      props.on_change = [this](float now, float before, bool done, Slider&, UiWidgetAncestors&, UiContext&) {
        calls.push_back({now, before, done});
        return answer;
      };
    }
    slider = std::make_unique<Slider>(std::move(props));
    slider->node.cell().set_parent(root.v);
  }

  // A whole frame at `rect`, after which the node has nothing pending.
  void frame(Rect rect = {100, 0, 300, 20}) {
    ctx.begin_render_step();
    run_passes(*slider, rect, ctx);
    // Later checks read status bits and event counts, so those the frame itself caused are dropped
    // here; what shows up afterwards comes from the test's next step.
    slider->node.cell().status.store(0);
    sink.take();
  }

  WidgetEventControl send(WidgetEventItem item) {
    NoAncestors none;
    return slider->on_event(BoxedWidgetEvent{std::move(item), std::nullopt, 0}, none, ctx);
  }
  // `x` is the gesture's press point, kept apart from the position or samples inside `kind`. Taps
  // leave it at 0 and still expect the value under their own position, so a slider that read the
  // press point for a tap would fail with 0.
  WidgetEventControl gesture(GestureKind kind, float x = 0) {
    auto g = std::make_shared<RecognizedGesture>(RecognizedGesture{.ty = std::move(kind), .position = {x, 5}});
    return send(WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g, 0}));
  }
  void update() {
    NoAncestors none;
    slider->on_update(none, ctx);
  }

  // Matches the packed colour exactly: a vertex of the same colour faded to another alpha is not
  // counted.
  size_t vertices_in(Color c) const {
    size_t n = 0;
    for (const ColorVertex& v : ctx.render_buffers.colored) n += v.color == c.packed();
    return n;
  }
  // Infinity when no vertex has the colour, so that a missing piece fails a position check instead
  // of passing as some real x.
  float min_x_in(Color c) const {
    float x = INFINITY;
    for (const ColorVertex& v : ctx.render_buffers.colored) {
      if (v.color == c.packed()) x = std::min(x, v.x);
    }
    return x;
  }
};

// Two samples, of which the last has to count: with the widget from 100 to 300, at_x(150) must
// give 0.25, while the earlier sample at 120 would give 0.1.
std::vector<DragSample> at_x(float x) { return {DragSample{{x - 30, 5}, 1}, DragSample{{x, 5}, 2}}; }

TEST(Slider, MeasureTakesTheWidthOfferedTheThumbAtLeastAndTheTallestPiece) {
  // Limits and results are position, width and height. In the narrow case, 10 units from x = 10
  // have their centre at 15, and a 14 wide thumb centred there starts at 8. The negative width
  // runs back from 300 to 100. The offered height of 50 is not taken: the result is the tallest of
  // track, fill and thumb, and a NaN fill must not spoil that maximum, hence 30.
  struct Case {
    const char* name;
    UiLayoutInfo limits;
    float progress_height, track_height;
    UiLayoutInfo want;
  } cases[] = {
      {"offered width", {{10, 5}, 200, 50}, 8, 8, {{10, 5}, 200, 14}},
      {"narrower than the thumb: centred", {{10, 5}, 10, 50}, 8, 8, {{8, 5}, 14, 14}},
      {"unbounded: the viewport's width", {{0, 0}, kUnbounded, kUnbounded}, 8, 8, {{0, 0}, 400 + 14, 14}},
      {"negative width normalised", {{300, 0}, -200, 50}, 8, 8, {{100, 0}, 200, 14}},
      {"fill taller than the thumb", {{0, 0}, 100, 50}, 20, 8, {{0, 0}, 100, 20}},
      {"NaN fill counts as the track", {{0, 0}, 100, 50}, NAN, 30, {{0, 0}, 100, 30}},
  };
  for (const Case& c : cases) {
    SliderFixture f;
    f.slider->props.progress_height = c.progress_height;
    f.slider->props.track_height = c.track_height;
    f.ctx.meta.viewport_width = 400;
    EXPECT_EQ(f.slider->measure(c.limits, f.ctx.meta), c.want) << c.name;
  }
}

TEST(Slider, PointerMapsOverTheWholeWidgetAndOffersEveryChangeFirst) {
  // The value is (x - 100) / 200, clamped at both ends, so 50 gives 0 and 420 gives 1. The whole
  // width counts, not the 186 units the thumb's centre travels: mapped over those, x = 150 would
  // give 43 / 186, about 0.23, instead of 0.25.
  struct Case {
    float x;
    float want;
  } taps[] = {{100, 0}, {50, 0}, {150, 0.25f}, {200, 0.5f}, {300, 1}, {420, 1}};
  for (const Case& c : taps) {
    // 0.1 is none of the tapped values, so a value that was taken can't be mistaken for the one
    // the slider started with.
    SliderFixture f(0.1f);
    f.frame();
    EXPECT_EQ(f.gesture(gesture::Tap{{c.x, 5}}).code, WidgetEventCode::Stop) << c.x;
    ASSERT_EQ(f.calls.size(), 1u) << c.x;
    EXPECT_EQ(f.calls[0], (Call{c.want, 0.1f, true})) << c.x;
    EXPECT_EQ(f.slider->props.progress, c.want) << c.x;
  }

  SliderFixture f(0.5f);
  f.frame();
  // A drag as the recogniser posts it, every step at the press point: started (captured), moved, ended where
  // the pointer went; only the end is final, and the thumb stays where the drag left it.
  EXPECT_EQ(f.gesture(gesture::RawDragStart{at_x(150)}, 150).code, WidgetEventCode::Capture);
  // The press point stays at 150 while the last sample moves to 250. Reading the press point would
  // give 0.25 again; the sample gives (250 - 100) / 200 = 0.75, with 0.25 as the previous value
  // because the offer at the start was taken.
  EXPECT_EQ(f.gesture(gesture::RawDrag{at_x(250)}, 150).code, WidgetEventCode::Stop);
  f.gesture(gesture::RawDrag{at_x(250)}, 150);    // no change while dragging: not offered
  f.gesture(gesture::RawDragEnd{{250, 5}}, 150);  // the end is offered even without a change
  EXPECT_EQ(f.calls, (std::vector<Call>{{0.25f, 0.5f, false}, {0.75f, 0.25f, false}, {0.75f, 0.75f, true}}));
  EXPECT_EQ(f.slider->props.progress, 0.75f);

  // A touch drag that starts only past the tap radius may carry no sample: it is taken where it started.
  {
    SliderFixture t(0.5f);
    t.frame();
    EXPECT_EQ(t.gesture(gesture::RawDragStart{}, 300).code, WidgetEventCode::Capture);
    EXPECT_EQ(t.calls, (std::vector<Call>{{1.0f, 0.5f, false}}));
  }

  // A refusal keeps the value; a tap on the current value is still offered.
  f.answer = false;
  // Offers 0 against 0.75; the callback logs it and answers false, so the value must stay.
  f.gesture(gesture::Tap{{100, 5}});
  EXPECT_EQ(f.slider->props.progress, 0.75f);
  f.gesture(gesture::Tap{{250, 5}});
  EXPECT_EQ(f.calls.back(), (Call{0.75f, 0.75f, true}));

  // Other gestures are handed back untouched.
  EXPECT_EQ(f.gesture(gesture::DoubleTap{{120, 5}}).code, WidgetEventCode::Proceed);
  // Three offers from the drag and two from the refused taps; the double tap added none.
  EXPECT_EQ(f.calls.size(), 5u);
}

TEST(Slider, ACallbackThatInstallsAnotherKeepsItAndAZeroWidthSliderIgnoresThePointer) {
  SliderFixture f(0.5f);
  int second = 0;
  f.slider->props.on_change = [&](float, float, bool, Slider& s, UiWidgetAncestors&, UiContext&) {
    // The first callback replaces itself while it is running. If the slider put the old one back
    // after the call, the tap at 140 would run the first again and `second` would stay 0.
    s.props.on_change = [&](float, float, bool, Slider&, UiWidgetAncestors&, UiContext&) { return ++second, true; };
    return true;
  };
  f.frame();
  f.gesture(gesture::Tap{{120, 5}});
  f.gesture(gesture::Tap{{140, 5}});
  EXPECT_EQ(second, 1);

  SliderFixture flat(0.5f);
  // Left equals right, so the mapping would divide by zero: the tap at 100 would give 0 / 0, a
  // NaN, and the drag at 130 would give 30 / 0, infinity. Neither may reach the callback.
  flat.frame({100, 0, 100, 20});
  flat.gesture(gesture::Tap{{100, 5}});
  flat.gesture(gesture::RawDragStart{at_x(130)});
  EXPECT_TRUE(flat.calls.empty());
  EXPECT_EQ(flat.slider->props.progress, 0.5f);
}

TEST(Slider, SetProgressClampsIgnoresNaNAndChoosesBetweenRelayoutAndInPlaceUpdate) {
  SliderFixture f(0.5f);
  f.frame();  // bar of 200 - 14 = 186; the fill is 8 high
  // The cases run in order on one slider and start from the value the case before left: 0.5 counts
  // as unchanged because the NaN was ignored. The fill is progress x 186 long, so the switch
  // between a move in place and a new layout lies at 8 / 186, about 0.043: 0.8 gives 148.8 and
  // 0.02 gives 3.72.
  struct Case {
    float set;
    float want;
    uint16_t status;
  } cases[] = {
      {NAN, 0.5f, 0},                              // ignored
      {0.5f, 0.5f, 0},                             // the same value: nothing
      {0.8f, 0.8f, UiNodeStatus::UPDATE_REQUEST},  // a long fill moves in place
      {7, 1, UiNodeStatus::UPDATE_REQUEST},        // a stored setting out of range: clamped
      {0.02f, 0.02f, UiNodeStatus::DIRTY},         // 3.7 long, shorter than high: a new layout
      {-3, 0, UiNodeStatus::DIRTY},
  };
  for (const Case& c : cases) {
    // Cleared per case, or a bit set for an earlier value would be taken for this one's.
    f.slider->node.cell().status.store(0);
    f.slider->set_progress(c.set);
    EXPECT_EQ(f.slider->props.progress, c.want) << c.set;
    EXPECT_EQ(f.slider->node.status() & (UiNodeStatus::DIRTY | UiNodeStatus::UPDATE_REQUEST), c.status) << c.set;
  }
}

TEST(Slider, AnInPlaceUpdateWritesWhatAFullRenderAtTheNewValueWould) {
  for (bool hovered : {false, true}) {
    SliderFixture f(0.3f);
    // Hover brings in the shadow, which has to move along with the thumb.
    if (hovered) f.send(WidgetEventItem::make<WidgetEventKind::HoverChange>(0));
    f.frame();
    const CtxRenderId frame = f.ctx.render_id;
    f.slider->set_progress(0.9f);
    f.update();
    // The same render id and no scheduled render show that the vertices were rewritten in the
    // recorded frame and not recorded in a new one.
    EXPECT_TRUE(f.ctx.render_id == frame);
    EXPECT_EQ(f.sink.count(kScheduleRender), 0u) << hovered;
    EXPECT_GE(f.sink.count(kRedraw), 1u) << hovered;
    // A copy, because the full frame below records into the same buffers again.
    const std::vector<ColorVertex> patched = f.ctx.render_buffers.colored;

    f.frame();
    EXPECT_EQ(patched, f.ctx.render_buffers.colored) << hovered;
    // The thumb's centre is at the fill's end: bar_left 107 + 0.9 x 186.
    EXPECT_NEAR(f.min_x_in(kThumb), 107 + 0.9f * 186 - 7, 0.01f);
  }
}

// A fill 0.02 x 186 = 3.7 long was drawn as one small rectangle, so the recorded frame holds no
// body or caps that could be stretched to 0.9. The update has to tell this from what was painted,
// since the new value alone would look fit for the in-place path.
TEST(Slider, AnUpdateFromAShortFillAsksForAFrameInstead) {
  SliderFixture f(0.02f);
  f.frame();
  ASSERT_GT(f.vertices_in(kFill), 0u);  // the small rounded rectangle
  f.slider->props.progress = 0.9f;      // as a set_progress that took the in-place path would leave it
  f.update();
  EXPECT_GE(f.sink.count(kScheduleRender), 1u);
}

TEST(Slider, FillPiecesAndColoursByValueAndState) {
  struct Case {
    const char* name;
    float progress;
    bool disabled;
    // A lower bound, since the number of triangles in a round cap depends on its tessellation. The
    // body is a quad of 6 vertices and a cap has at least one triangle, so 6 + 2 x 3 = 12.
    size_t fill_vertices_min;  // 0: none
  } cases[] = {
      {"no fill at 0", 0, false, 0},
      {"short fill", 0.02f, false, 3},
      {"body and caps", 0.5f, false, 6 + 2 * 3},
  };
  for (const Case& c : cases) {
    SliderFixture f(c.progress);
    f.frame();
    if (c.fill_vertices_min == 0) {
      EXPECT_EQ(f.vertices_in(kFill), 0u) << c.name;
    } else {
      EXPECT_GE(f.vertices_in(kFill), c.fill_vertices_min) << c.name;
    }
  }

  // Disabled: the fill takes the muted colour, and a hover draws no shadow.
  SliderFixture off(0.5f);
  // The prop is set directly and the hover is handed straight to on_event, past the node's
  // interest in input. So this checks that the slider's own event handling and drawing respect
  // `disabled`.
  off.slider->props.disabled = true;
  off.send(WidgetEventItem::make<WidgetEventKind::HoverChange>(0));
  off.frame();
  EXPECT_EQ(off.vertices_in(kFill), 0u);
  // 0.2 lies apart from the track's 0.1 and its border's 0.3, so neither of them can account for a
  // match.
  EXPECT_EQ(off.vertices_in(ThemeColor::bg_lerp_fg(0.2f).resolve(off.ctx)) > 0, true);
  EXPECT_FALSE(off.slider->st.shadow_buf);

  // The counterpart: the same event on an enabled slider does give a shadow, so its absence above
  // is due to `disabled`.
  SliderFixture on(0.5f);
  on.send(WidgetEventItem::make<WidgetEventKind::HoverChange>(0));
  on.frame();
  EXPECT_TRUE(on.slider->st.shadow_buf);
}

TEST(Slider, HoverEasesInAQuarterSecondWhileUiAnimationsAreOn) {
  struct Case {
    const char* name;
    std::optional<bool> animations;
    uint64_t want_us;
  } cases[] = {
      {"no setting: on", std::nullopt, 250'000},
      {"on", true, 250'000},
      {"off: as built", false, 300'000},
  };
  for (const Case& c : cases) {
    SliderFixture f;
    // Provided just when the case has a value, so that the first case runs without the setting,
    // which must count as on.
    if (c.animations) f.ctx.meta.provide(UiAnimations{.enabled = *c.animations});
    // The controller is built with 300 ms and keeps that until a hover event arrives; the first
    // one shortens it to 250 ms unless the setting is off, and the end of the hover leaves it
    // alone.
    EXPECT_EQ(f.slider->st.hover_anime.duration, 300'000u) << c.name;
    f.send(WidgetEventItem::make<WidgetEventKind::HoverChange>(0));
    EXPECT_EQ(f.slider->st.hover_anime.duration, c.want_us) << c.name;
    f.send(WidgetEventItem::make<WidgetEventKind::HoverChange>(1));
    EXPECT_EQ(f.slider->st.hover_anime.duration, c.want_us) << c.name;
  }
}

// Pixels: a value moved in place looks like the same value drawn afresh.
// A slider in a window's tree at {100, 100, 300, 120}, reached only through the window's pointer handling.
struct PlacedSlider {
  kgui::testing::TestTree tree;
  std::vector<Call> calls;
  Slider* slider = nullptr;

  explicit PlacedSlider(bool disabled) {
    SliderProps props;
    props.disabled = disabled;
    props.on_change = [this](float now, float before, bool done, Slider&, UiWidgetAncestors&, UiContext&) {
      calls.push_back({now, before, done});
      return true;
    };
    auto w = std::make_unique<Slider>(std::move(props));
    // The box in the tree comes to own the slider. This plain pointer stays good after the move
    // below, which hands over ownership without moving the object.
    slider = w.get();
    tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
        kgui::testing::FixedPlaceProps{Rect{100, 100, 300, 120}, UiWidgetBox(std::move(w))}));
    // The child was pushed straight into the list, so the root is marked by hand for the cycle to
    // take it up.
    tree.root().node.mark_dirty(true);
    cycle();
  }
  // Tests also run this after set_disabled, so that the changed interest in input is in force
  // before the next click.
  void cycle() {
    tree.status_pass();
    tree.frame();
  }
  void click(float x) {
    kgui::testing::click_at(tree, {x, 110});
    cycle();
  }
  // A mouse drag from `from` to `to` in ten steps.
  void drag(float from, float to) {
    using namespace kshell::wev;
    kgui::testing::inject(tree, CursorMoved{from, 110});
    kgui::testing::inject(tree, MouseInput{.pressed = true, .button = 1});
    // Starts at 1 because the pointer is at `from` already; i = 10 lands on `to`. From 150 to 250
    // the first move goes to 160.
    for (int i = 1; i <= 10; ++i) kgui::testing::inject(tree, CursorMoved{from + (to - from) * i / 10, 110});
    kgui::testing::inject(tree, MouseInput{.pressed = false, .button = 1});
    tree.deliver();
    cycle();
  }
};

TEST(SliderInput, EnablingGivesBackThePointerADisabledBuildTookAway) {
  PlacedSlider p(/*disabled=*/true);
  p.click(250);
  p.drag(150, 250);
  EXPECT_TRUE(p.calls.empty()) << "a disabled slider takes no input";

  p.slider->set_disabled(false);
  p.cycle();
  p.click(250);
  ASSERT_EQ(p.calls.size(), 1u);
  // 250 maps to 150 / 200 = 0.75. The previous value of 0 shows that the click and drag on the
  // disabled slider left the value alone.
  EXPECT_EQ(p.calls[0], (Call{0.75f, 0, true}));
  p.calls.clear();
  p.drag(150, 200);
  ASSERT_FALSE(p.calls.empty()) << "a drag reaches the enabled slider";
  // How many moves are reported in between is left open: the test fixes that the first offer is
  // not final and that the last one is.
  EXPECT_FALSE(p.calls.front().done);
  EXPECT_TRUE(p.calls.back().done);

  p.slider->set_disabled(true);
  p.cycle();
  p.calls.clear();
  p.click(120);
  EXPECT_TRUE(p.calls.empty()) << "disabled again: no input";
}

TEST(SliderGpu, AValueMovedInPlaceDrawsLikeAFreshFrame) {
  kgui::testing::OffscreenWindow window(120, 24);
  SliderProps props;
  props.progress = 0.25f;
  props.on_change = [](float, float, bool, Slider&, UiWidgetAncestors&, UiContext&) { return true; };
  Slider moved(std::move(props));
  moved.node.cell().set_parent(window.tree.root().node.v);
  const Rect rect{10, 4, 110, 18};
  // At 0.25 the fill is 0.25 x 86 = 21.5 long and at 0.75 it is 64.5. Both exceed its height of 8,
  // so the change takes the in-place path.
  ASSERT_TRUE(window.render([&](UiContextData& ctx) { run_passes(moved, rect, ctx); }));
  moved.node.cell().status.store(0);
  moved.set_progress(0.75f);
  NoAncestors none;
  moved.on_update(none, window.tree.ctx());
  // Shows the rewritten vertices without running the passes again; a full render here would hide a
  // wrong patch.
  ASSERT_TRUE(window.redraw());
  const kgpu::testing::Image patched = window.read_back();

  SliderProps fresh_props;
  fresh_props.progress = 0.75f;
  Slider fresh(std::move(fresh_props));
  ASSERT_TRUE(window.render([&](UiContextData& ctx) { run_passes(fresh, rect, ctx); }));
  const kgpu::testing::Image& drawn = window.read_back();
  int differing = 0;
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 120; ++x) differing += !(patched.at(x, y) == drawn.at(x, y));
  }
  EXPECT_EQ(differing, 0);
  // The thumb (background colour) sits at the fill's end, no longer at a quarter.
  const float bar_left = 10 + 7, bar_len = 100 - 14;
  // Row 11 is the middle of the rectangle, which runs from 4 to 18. The thumb's centre is at 17 +
  // 64.5 = 81.5, so pixels 81 and 82 lie inside it and match, while pixel 38, a quarter along, now
  // shows the fill.
  EXPECT_EQ(drawn.at(uint32_t(bar_left + 0.75f * bar_len), 11), drawn.at(uint32_t(bar_left + 0.75f * bar_len) + 1, 11));
  EXPECT_FALSE(drawn.at(uint32_t(bar_left + 0.25f * bar_len), 11) ==
               drawn.at(uint32_t(bar_left + 0.75f * bar_len), 11));
  window.save_test_frame();
}

}  // namespace
}  // namespace kgui::slider_test
