/*
 * Checks scroll boxes in three settings: a single box around one leaf, fed events and passes by
 * hand; a column of 1,000 rows run through whole frames, to see which rows each pass reaches; and
 * an offscreen window whose pixels are read back. An event either moves the position in the box's
 * state at once or makes the box ask for animation frames that move it over time. The update call
 * then reports the cause to on_scroll, and the next layout shifts the child by the position. A
 * test therefore runs a frame after a move before it reads the leaf's rectangles, and after a
 * content change before it expects a new range.
 */
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_context/hit_rects.h"
#include "kgui/ui/ui_styles/scrollbar_style.h"
#include "kgui/ui/ui_view/frame_cycle.h"
#include "kgui/ui/ui_widget/size_rules.h"

namespace kgui::scroll_box_test {
namespace {

// An empty ancestor chain. With a total of 0 no index is valid, so at() aborts and a box that
// reached for an ancestor would end the test run.
struct NoAncestors final : UiWidgetAncestors {
 protected:
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

// The UI clock counts in microseconds, so 16 * kMs is one 16 ms animation frame.
constexpr uint64_t kMs = 1000;

// A vertical scroll box 200 wide around a leaf whose height is the content length, driven pass by pass and
// event by event on a manual UI clock.
struct Scroller {
  // Starts at one second, so the events stamped from it carry a time other than 0.
  testing::ManualUiClock clock{1'000'000};
  UiContext ctx{800, 600, 1};
  NoAncestors ancestors;
  // Not owned: the leaf belongs to the box's child and is valid only as long as the box lives.
  testing::RuleLeaf* leaf = nullptr;
  std::unique_ptr<ScrollBoxV> box;
  std::vector<ScrollCause> causes;

  // Any child in the given props is replaced by the leaf, so callers set only the other options.
  explicit Scroller(float content, ScrollBoxProps props = {}, float height = 100, float top = 0) {
    auto [child, l] = testing::boxed_leaf({}, Size{200, content});
    leaf = l;
    props.child = std::move(child);
    // The leaf right inside the box: the tests write its status by hand, as the status climb would have.
    props.no_select_region = true;
    // The first frame runs here because the range and the thumb come from layout; the tests send
    // events right after construction and need both.
    box = std::make_unique<ScrollBoxV>(std::move(props));
    frame(height, top);
  }

  // Sets a callback that records every cause reported.
  void listen() {
    // The callback captures this, so the Scroller must stay where it is once listening.
    box->props.on_scroll = [this](ScrollCause c, ScrollBoxV&, UiWidgetAncestors&, UiContext&) { causes.push_back(c); };
  }

  // One frame's passes; what the status pass would clear afterwards is cleared.
  void frame(float height = 100, float top = 0) {
    // Each pass feeds the next: measuring under the limits gives the rectangle to lay out, and
    // layout gives the pair to place. Rendering is left out; the test that needs it calls it
    // itself.
    visit_child_prepare(*box, ctx);
    UiLayoutInfo limits{{0, top}, 200, height};
    const UiLayoutInfo measured = visit_child_measure_limited(*box, limits, ctx.meta);
    const RectPair laid = visit_child_layout(*box, rect_of(measured), ctx);
    visit_child_place(*box, placement_of(laid), ctx);
    ctx.meta.changes = 0;
    // A DIRTY mark a test stored counts for this one frame only. Without the reset the next frame
    // would still see changed content.
    leaf->node.cell().status.store(0);
  }

  WidgetEventControl send(WidgetEventItem item) {
    // The event carries the manual clock's time, so time passes between two events only when a
    // test advances the clock.
    return box->on_event(BoxedWidgetEvent{std::move(item), std::nullopt, clock.now()}, ancestors, ctx);
  }
  WidgetEventControl wheel(float dx, float dy) {
    return send(WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{dx, dy}));
  }
  WidgetEventControl gesture(GestureKind kind, uint8_t device, PointF at) {
    // The press point is held apart from the samples or release point inside the kind: a drag's
    // later events keep passing the point where it began.
    RecognizedGesture g{std::move(kind), 0, device, at};
    return send(WidgetEventItem::make<WidgetEventKind::Gesture>(
        GestureEvent{std::make_shared<const RecognizedGesture>(g), device}));
  }
  WidgetEventControl key(KeyCode code, KeyState state = KeyState::Pressed, uint32_t modifiers = 0) {
    KeyboardEvent k;
    // The logical and the physical key are both set from one code, so a test does not depend on
    // which of them the box reads.
    k.logical = LogicalKey{LogicalKey::Kind::Named, static_cast<uint32_t>(code), nullptr};
    k.physical = PhysicalKey::from_code(code);
    k.modifiers.state = modifiers;
    k.pressed_modifiers.state = modifiers;
    k.state = state;
    return send(WidgetEventItem::make<WidgetEventKind::Key>(std::make_shared<const KeyboardEvent>(k)));
  }

  bool animating() const { return (box->node.interest() & UiNodeInterest::ANIMATION_FRAMES) != 0; }
  // Animation frames every 16 ms while the box asks for them, for at most `limit_us`; the lowest position seen.
  float run_frames(uint64_t limit_us = 3'000'000) {
    // The search starts from the current position, so the result is never above it, also when no
    // frame runs.
    float lowest = box->st.scroll_pos;
    const uint64_t until = clock.now() + limit_us;
    // The time limit keeps a motion that never ends from hanging the test; callers check
    // animating() afterwards to tell the two apart. The limit is tested before each step, so 200
    // ms gives 13 frames and ends at 208 ms.
    while (animating() && clock.now() < until) {
      clock.advance(16 * kMs);
      box->on_animation_frame(clock.now(), ancestors, ctx);
      lowest = std::min(lowest, box->st.scroll_pos);
    }
    return lowest;
  }
  // Position changes are reported to on_scroll from here, not from the event that made them.
  void update() { box->on_update(ancestors, ctx); }
};

// A wheel delta is split in two: the box takes what its range allows, and the rest goes on to the
// ancestors in the same event. Content of 1000 in a viewport of 100 gives a range of 0 to 900.
TEST(ScrollBox, WheelScrollsWithinTheRangeAndPassesTheRestOn) {
  struct Case {
    const char* name;
    float content, start, dx, dy;
    bool passes;
    float rest_y, settles_at;
  };
  // A negative dy scrolls toward the end. In the third case 20 of the 50 units are left before
  // 900, so the box takes 20 and passes on -30.
  const Case cases[] = {
      {"inside the range", 1000, 0, 0, -30, false, 0, 30},
      {"at the start the whole delta passes", 1000, 0, 0, 30, true, 30, 0},
      {"past the end: to the end, the rest passes", 1000, 880, 0, -50, true, -30, 900},
      {"a sideways part always passes", 1000, 0, 5, -30, true, 0, 30},
      {"content shorter than the viewport passes whole", 50, 0, 0, -30, true, -30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scroller s(c.content);
    s.box->st.scroll_pos = c.start;
    WidgetEventControl r = s.wheel(c.dx, c.dy);
    if (c.passes) {
      ASSERT_EQ(r.code, WidgetEventCode::Proceed);
      ASSERT_TRUE(r.event.has_value());
      EXPECT_EQ(*r.event->item.get<WidgetEventKind::Scroll>(), (Offset{c.dx, c.rest_y}));
    } else {
      EXPECT_EQ(r.code, WidgetEventCode::Stop);
    }
    // Frames are asked for whenever the content overflows, even in the case at the start where the
    // whole delta is passed on.
    EXPECT_EQ(s.animating(), c.content > 100);
    // The wheel's motion is smoothed, so the final position is there only once the frames have
    // run.
    s.run_frames();
    EXPECT_NEAR(s.box->st.scroll_pos, c.settles_at, 0.5);
    EXPECT_FALSE(s.animating()) << "frames end after the motion and its tail";
  }
}

// The interval is the mean of the last one and the new gap, held to at most 120 ms.
TEST(ScrollBox, WheelIntervalAveragesAndCapsAt120ms) {
  Scroller s(1000);
  // The first gap after an interval of 0 is taken whole: 50. Then (50 + 40) / 2 = 45, (45 + 200) /
  // 2 = 122.5 is over the cap and becomes 120, and (120 + 30) / 2 = 75 shows that the capped value
  // is what enters the next mean.
  const struct {
    uint64_t after_us;
    uint64_t interval;
  } steps[] = {{0, 0}, {50 * kMs, 50 * kMs}, {40 * kMs, 45 * kMs}, {200 * kMs, 120 * kMs}, {30 * kMs, 75 * kMs}};
  for (const auto& step : steps) {
    s.clock.advance(step.after_us);
    s.wheel(0, -1);
    EXPECT_EQ(s.box->st.scroll.wheel.interval, step.interval) << "after " << step.after_us;
  }
}

// The threshold is inclusive and applies to the size of the velocity, whatever its sign.
TEST(ScrollBox, WheelEndStartsInertiaFrom250UnitsPerSecond) {
  struct Case {
    float velocity;
    std::optional<bool> overscroll;
    float speed;
  };
  // With overscroll set to true even 900 starts no inertia, while unset and false both allow it.
  const Case cases[] = {{249, {}, 0}, {-249, {}, 0}, {250, {}, 250}, {-900, false, -900}, {900, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.velocity);
    ScrollBoxProps props;
    props.overscroll = c.overscroll;
    Scroller s(1000, std::move(props));
    // The middle of the range leaves room both ways, so no edge can be the reason for a speed of
    // 0.
    s.box->st.scroll_pos = 500;
    const WidgetEventControl r = s.send(WidgetEventItem::make<WidgetEventKind::ScrollEnd>(Offset{0, c.velocity}));
    EXPECT_EQ(r.code, WidgetEventCode::Proceed) << "the wheel end goes on to the ancestors";
    EXPECT_EQ(s.box->st.scroll.inertia.speed, c.speed);
  }
}

// A touch drag is captured only when overscroll is set to true; unset, the start is passed on and
// the position stays.
TEST(ScrollBox, TouchDragOverscrollsAndBouncesOnlyWhenAsked) {
  for (const bool overscroll : {true, false}) {
    SCOPED_TRACE(overscroll);
    ScrollBoxProps props;
    if (overscroll) props.overscroll = true;
    Scroller s(1000, std::move(props));
    const uint64_t t = s.clock.now();
    const WidgetEventControl start = s.gesture(gesture::RawDragStart{{{{50, 20}, t}}}, 2, {50, 20});
    if (!overscroll) {
      // Left to the platform's scrolling: the box does not take the drag and never leaves the range.
      EXPECT_EQ(start.code, WidgetEventCode::Proceed);
      EXPECT_EQ(s.box->st.scroll_pos, 0);
      continue;
    }
    ASSERT_EQ(start.code, WidgetEventCode::Capture);
    // Time has to pass between the samples for the drag to be a motion: 60 units down within 16
    // ms.
    s.clock.advance(16 * kMs);
    EXPECT_EQ(s.gesture(gesture::RawDrag{{{{50, 80}, s.clock.now()}}}, 2, {50, 20}).code, WidgetEventCode::Stop);
    // The pull past the start shows up over the animation frames, so the lowest position among
    // them is checked while the finger is still down.
    const float lowest = s.run_frames(200 * kMs);
    EXPECT_LT(lowest, 0) << "pulled past the start";
    EXPECT_EQ(s.gesture(gesture::RawDragEnd{{50, 80}}, 2, {50, 20}).code, WidgetEventCode::Stop);
    // Only after the release may the position return to the range, and the frames must then end by
    // themselves.
    s.run_frames();
    EXPECT_NEAR(s.box->st.scroll_pos, 0, 0.5) << "bounced back";
    EXPECT_FALSE(s.animating());
  }
}

// The thumb can travel over the viewport less its own length while the content travels 900, so a
// pointer step is scaled by 900 over the free track.
TEST(ScrollBox, ThumbDragMovesByTheContentOverTheFreeTrack) {
  Scroller s(1000);
  s.listen();
  const Rect thumb = s.box->st.thumb_rect;
  ASSERT_LT(thumb.top, thumb.bottom) << "content overflows: a bar is shown";
  // Half of this moves the position by 450 and all of it by 900, whatever thumb length the theme
  // gives.
  const float free = 100 - (thumb.bottom - thumb.top);
  // One unit below the thumb's top edge, so the press is surely on it; the drag must keep this
  // offset from the thumb.
  const PointF grab{(thumb.left + thumb.right) / 2, thumb.top + 1};

  EXPECT_EQ(s.gesture(gesture::RawDragStart{{{{grab}, s.clock.now()}}}, 0, grab).code, WidgetEventCode::Capture);
  EXPECT_EQ(s.gesture(gesture::RawDrag{{{{grab.x, grab.y + free / 2}, s.clock.now()}}}, 0, grab).code,
            WidgetEventCode::Stop);
  EXPECT_NEAR(s.box->st.scroll_pos, 450, 0.01);
  // The end moves the thumb to where the pointer was released, not back to the press.
  EXPECT_EQ(s.gesture(gesture::RawDragEnd{{grab.x, grab.y + free}}, 0, grab).code, WidgetEventCode::Stop);
  EXPECT_NEAR(s.box->st.scroll_pos, 900, 0.01);
  EXPECT_FALSE(s.box->st.drag.in_drag);
  s.update();
  // The drag and its release both moved the position before the one update, and they are reported
  // as a single cause.
  EXPECT_EQ(s.causes, (std::vector<ScrollCause>{ScrollCause::ThumbDrag}));

  // The next frame lays the child out shifted by the position, and a press beside the thumb is no thumb drag.
  s.frame();
  // The child is shifted against the position: at 900 its top lies 900 above the box.
  EXPECT_FLOAT_EQ(s.leaf->laid_at->top, -900);
  EXPECT_EQ(s.gesture(gesture::RawDragStart{{{{10, 50}, s.clock.now()}}}, 0, {10, 50}).code, WidgetEventCode::Proceed);

  // A drag start with no samples (a touch drag may begin only past the tap radius) is taken where it began:
  // on the thumb a thumb drag, beside it nothing; no abort either way.
  const Rect moved = s.box->st.thumb_rect;
  // The thumb has moved to the end of the track, so the point is taken from its new rectangle; the
  // old one would miss it.
  const PointF on_thumb{(moved.left + moved.right) / 2, moved.top + 1};
  EXPECT_EQ(s.gesture(gesture::RawDragStart{}, 2, {10, 50}).code, WidgetEventCode::Proceed);
  EXPECT_EQ(s.gesture(gesture::RawDragStart{}, 2, on_thumb).code, WidgetEventCode::Capture);
  EXPECT_TRUE(s.box->st.drag.in_drag);
  // Dragging up by the whole free track takes the position from 900 back to 0.
  EXPECT_EQ(s.gesture(gesture::RawDragEnd{{on_thumb.x, on_thumb.y - free}}, 2, on_thumb).code, WidgetEventCode::Stop);
  EXPECT_NEAR(s.box->st.scroll_pos, 0, 0.01);

  // Content that fits shows no bar: the thumb rectangle is empty and takes no press.
  s.leaf->natural.height = 80;
  // At 80 the content is shorter than the viewport of 100; the frame is what recomputes the thumb
  // from it.
  s.frame();
  EXPECT_EQ(s.box->st.thumb_rect, Rect{});
}

// Home and End jump at once, with no animation frames, and drop the inertia so that it cannot
// carry the box away again.
TEST(ScrollBox, HomeAndEndStopAFlingAndAreConsumed) {
  Scroller s(1000);
  s.box->st.scroll_pos = 300;
  // 2000 is well above the speed from which a wheel end starts inertia, so a fling is under way
  // when the key arrives.
  s.send(WidgetEventItem::make<WidgetEventKind::ScrollEnd>(Offset{0, 2000}));
  ASSERT_NE(s.box->st.scroll.inertia.speed, 0);

  EXPECT_EQ(s.key(KeyCode::End).code, WidgetEventCode::Stop);
  EXPECT_EQ(s.box->st.scroll_pos, 900);
  EXPECT_EQ(s.box->st.scroll.inertia.speed, 0);
  EXPECT_EQ(s.key(KeyCode::End).code, WidgetEventCode::Stop) << "consumed also when nothing moves";
  // Only the press is consumed; the release and other keys go on to the ancestors.
  EXPECT_EQ(s.key(KeyCode::End, KeyState::Released).code, WidgetEventCode::Proceed);
  EXPECT_EQ(s.key(KeyCode::Home).code, WidgetEventCode::Stop);
  EXPECT_EQ(s.box->st.scroll_pos, 0);
  EXPECT_EQ(s.key(KeyCode::KeyA).code, WidgetEventCode::Proceed);
  s.run_frames();
  EXPECT_EQ(s.box->st.scroll_pos, 0) << "the stopped fling does not resume";
}

// A reveal moves the position by the least that brings the rectangle into the box. If the
// rectangle is then still outside the window's visible area, the request goes on with the
// rectangle moved along with the content.
TEST(ScrollBox, RevealScrollsByWhatIsNeededAndTellsOuterBoxesTheTruth) {
  struct Case {
    const char* name;
    bool sticks_out;  // the box reaches 50 units below the window's visible area
    float start;
    float rect_top;  // relative to the box's top, 20 high
    bool passes;
    float scrolled_to;
  };
  // Rows are 20 high in a viewport of 100. A top at 150 ends at 170, so 170 - 100 = 70 is
  // scrolled; a top at -30 takes 500 back to 470. In the fourth case the row ends up at 80 to 100
  // in the box, but only the box's first 50 units are visible in the window. In the last one only
  // 20 units remain before 900.
  const Case cases[] = {
      {"already visible: nothing moves", false, 0, 10, false, 0},
      {"below: scrolled to the bottom edge", false, 0, 150, false, 70},
      {"above: scrolled to the top edge", false, 500, -30, false, 470},
      {"still not visible in the window: goes on outward", true, 0, 120, true, 40},
      {"near the end: only what is left is scrolled", true, 880, 150, true, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed only for the visible area, which sets the box's top before the Scroller exists; its
    // size must match the Scroller's own context.
    UiContext probe(800, 600, 1);
    const float top = c.sticks_out ? visible_rect_in_scroll(probe.meta).bottom - 50 : 0;
    Scroller s(1000, {}, 100, top);
    s.box->st.scroll_pos = c.start;
    const Rect want{0, top + c.rect_top, 50, top + c.rect_top + 20};
    WidgetEventControl r =
        s.send(WidgetEventItem::make<WidgetEventKind::NodeRequest>(NodeRequest{NodeRequest::kReveal, want, nullptr}));
    EXPECT_EQ(s.box->st.scroll_pos, c.scrolled_to);
    ASSERT_EQ(r.code, c.passes ? WidgetEventCode::Proceed : WidgetEventCode::Stop);
    if (c.passes) {
      // Content moves opposite to the position: scrolling from 0 to 40 moves the rectangle by -40.
      // Outer boxes would scroll to the wrong place if they got the old rectangle.
      const float moved = c.start - c.scrolled_to;
      EXPECT_EQ(r.event->item.get<WidgetEventKind::NodeRequest>()->rect,
                (Rect{0, want.top + moved, 50, want.bottom + moved}));
    }
  }
  Scroller s(1000);
  // The rectangle lies far below the viewport, so a box that mistook the message for a reveal
  // would visibly scroll.
  const WidgetEventControl msg = s.send(WidgetEventItem::make<WidgetEventKind::NodeRequest>(
      NodeRequest{NodeRequest::kMessage, {0, 500, 10, 520}, nullptr}));
  EXPECT_EQ(msg.code, WidgetEventCode::Proceed);
  EXPECT_EQ(s.box->st.scroll_pos, 0) << "a boxed message is no reveal";
}

// Shrinking from 1000 to 500 cuts the range from 900 to 400. At rest the position is clamped at
// layout and the cause reported; during a fling layout leaves it alone and reports nothing.
TEST(ScrollBox, ShrinkingClampsReportingClampButNotDuringAFling) {
  for (const bool flinging : {false, true}) {
    SCOPED_TRACE(flinging);
    Scroller s(1000);
    s.listen();
    s.box->st.scroll_pos = 900;
    s.frame();
    // Set by hand with the current time as its start, so the fling is running when the shorter
    // content is laid out.
    if (flinging) s.box->st.scroll.inertia = ScrollInertia{s.clock.now(), 500};
    s.leaf->natural.height = 500;
    s.frame();
    s.update();
    EXPECT_EQ(s.box->st.scroll_pos, flinging ? 900 : 400);
    EXPECT_EQ(s.causes, flinging ? std::vector<ScrollCause>{} : std::vector<ScrollCause>{ScrollCause::Clamp});
  }
}

// The callback assigns to the member it is being called through, so the box must keep the running
// one alive and must not put it back over the replacement afterwards.
TEST(ScrollBox, OnScrollThatReplacesItselfKeepsTheReplacement) {
  Scroller s(1000);
  std::vector<std::string> calls;
  s.box->props.on_scroll = [&calls](ScrollCause, ScrollBoxV& box, UiWidgetAncestors&, UiContext&) {
    calls.push_back("first");
    box.props.on_scroll = [&calls](ScrollCause, ScrollBoxV&, UiWidgetAncestors&, UiContext&) {
      calls.push_back("second");
    };
  };
  // Each key moves the position and leaves one report pending for the update that follows it.
  s.key(KeyCode::End);
  s.update();
  s.key(KeyCode::Home);
  s.update();
  s.update();  // nothing pending: no call
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

// Sticking depends on where the view was before the growth: at the end it follows, elsewhere it
// stays put.
TEST(ScrollBox, StickToEndFollowsAppendsOnlyWhileAtTheEnd) {
  ScrollBoxProps props;
  props.stick_to_end = true;
  Scroller s(1000, std::move(props));
  s.frame();
  s.run_frames();
  s.frame();
  ASSERT_EQ(s.box->st.scroll_pos, 900) << "a sticking box starts at the end";

  s.leaf->natural.height = 1200;
  // The mark tells the box that its content changed. The frame clears it again, so each append has
  // to set it anew.
  s.leaf->node.cell().status.store(UiNodeStatus::DIRTY);
  s.frame();
  // The new end is 1200 - 100 = 1100.
  EXPECT_EQ(s.box->st.scroll_pos, 1100);

  s.box->st.scroll_pos = 500;
  s.frame();  // unchanged content: the view is no longer at the end
  // Leaving the end switches following off, which is why the growth to 1400 below leaves the
  // position at 500.
  EXPECT_FALSE(s.box->st.end_sticking);
  s.leaf->natural.height = 1400;
  s.leaf->node.cell().status.store(UiNodeStatus::DIRTY);
  s.frame();
  EXPECT_EQ(s.box->st.scroll_pos, 500);
}

TEST(ScrollBox, InheritProvidesTheBoxExtentToDescendants) {
  ScrollBoxProps props;
  props.inherit = true;
  Scroller s(1000, std::move(props), 100, 30);
  // The value lives only while the box's passes run: what descendants see is read inside the pass.
  UiContextMeta& meta = s.ctx.meta;
  // The log's length before the box provides its value; cutting back to it removes exactly what
  // was added since.
  const size_t mark = meta.push_log_len();
  // Called directly instead of through the pass helpers, so the test can look at the value between
  // its being provided and being removed.
  s.box->apply_context(meta, ContextPhase::Layout);
  s.box->layout(Rect{0, 30, 200, 130}, s.ctx);
  EXPECT_EQ(meta.get<ScrollInherited>().lay_info, (UiLayoutInfo{{0, 30}, 200, 100}));
  meta.truncate_provided(mark);
  EXPECT_EQ(meta.find<ScrollInherited>(), nullptr);
}

TEST(ScrollBox, RenderClipsTheChildToTheBoxAndDrawsTrackThenThumb) {
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide);
    ScrollBoxProps props;
    props.hide_scroll_bar = hide;
    Scroller s(1000, std::move(props), 100, 20);
    s.leaf->color = Color{10, 20, 30, 255};
    const ScrollbarStyle& style = s.ctx.meta.get<UiTheme>().scrollbar;
    visit_child_render(*s.box, s.ctx);
    // The pending row must be flushed before the render buffers are read.
    s.ctx.flush_current_row();

    const std::vector<Rect>& clips = s.ctx.render_buffers.clips;
    ASSERT_FALSE(clips.empty());
    EXPECT_EQ(clips.back(), (Rect{0, 20, 200, 120})) << "the child draws inside the box only";
    const std::vector<ColorVertex>& v = s.ctx.render_buffers.colored;
    // The vertex count stands for "not found", which is what the hidden bar expects.
    size_t track_at = v.size();
    for (size_t i = 0; i < v.size(); ++i) {
      // The track is recognised by its color and its top left corner: as far left of the box's
      // right edge as the bar is thick, and at the box's top of 20.
      if (v[i].color == style.track_color.packed() && v[i].x == 200 - style.thickness && v[i].y == 20) {
        track_at = i;
        break;
      }
    }
    if (hide) {
      EXPECT_EQ(track_at, v.size()) << "no bar";
      continue;
    }
    // The track takes four vertices, and at least one of the thumb's must follow for the loop
    // below to check anything.
    ASSERT_LT(track_at + 4, v.size());
    EXPECT_EQ(v[track_at + 1].y, 120);
    EXPECT_EQ(v[track_at + 3].x, 200);
    // Everything after the track has the thumb's color, so the thumb is drawn over the track and
    // nothing comes after it.
    for (size_t i = track_at + 4; i < v.size(); ++i) {
      EXPECT_EQ(v[i].color, style.thumb_color.packed());
      EXPECT_GE(v[i].y, 20 - 1e-3f);
      EXPECT_LE(v[i].y, s.box->st.thumb_rect.bottom + 1e-3f);
    }
  }
}

TEST(ScrollBox, HorizontalFormScrollsAlongXWithTheBarAtTheBottom) {
  testing::ManualUiClock clock(1'000'000);
  UiContext ctx(800, 600, 1);
  NoAncestors ancestors;
  auto [child, leaf] = testing::boxed_leaf({}, Size{1000, 40});
  ScrollBoxPropsOf<UiAxisHorizontal> props;
  props.child = std::move(child);
  ScrollBoxH box(std::move(props));
  auto frame = [&] {
    UiLayoutInfo limits{{0, 0}, 100, 40};
    const UiLayoutInfo measured = visit_child_measure_limited(box, limits, ctx.meta);
    EXPECT_EQ(measured, (UiLayoutInfo{{0, 0}, 100, 40}));
    visit_child_place(box, placement_of(visit_child_layout(box, rect_of(measured), ctx)), ctx);
  };
  frame();
  // The length of the whole content, not the range of 900 it can move.
  EXPECT_EQ(box.st.scroll_len, 1000);
  const float thickness = ctx.meta.get<UiTheme>().scrollbar.thickness;
  const Rect thumb = box.st.thumb_rect;
  EXPECT_EQ(thumb.left, 0);
  EXPECT_LT(thumb.right, 100);
  EXPECT_EQ(thumb.top, 40 - thickness);
  EXPECT_EQ(thumb.bottom, 40);

  // The wheel's x scrolls; its y is passed on untouched.
  WidgetEventControl r = box.on_event(
      BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{-30, 7}), std::nullopt, clock.now()},
      ancestors, ctx);
  ASSERT_EQ(r.code, WidgetEventCode::Proceed);
  EXPECT_EQ(*r.event->item.get<WidgetEventKind::Scroll>(), (Offset{0, 7}));
  // At most 100 frames, or 1.6 s, so a motion that never ends fails the position check instead of
  // hanging.
  for (int i = 0; i < 100 && (box.node.interest() & UiNodeInterest::ANIMATION_FRAMES); ++i) {
    clock.advance(16 * kMs);
    box.on_animation_frame(clock.now(), ancestors, ctx);
  }
  EXPECT_NEAR(box.st.scroll_pos, 30, 0.5);
  frame();
  EXPECT_NEAR(leaf->laid_at->left, -30, 0.5);
  EXPECT_EQ(leaf->laid_at->top, 0);
}

using kgpu::testing::Rgba;

// On lavapipe at scale 1 and 2: a red column three times the box's height, scrolled by a third, shows only
// inside the box; the track runs down the box's right edge and the thumb lies a third of the free track down.
// scroll_box_frame.png beside this file is the frame at scale 2.
// A scroll box 300 x 100 over a column of 1,000 rows 10 high, as a window's root; each row counts the passes
// that reach it.
class LongList : public ::testing::Test {
 protected:
  LongList() {
    auto list = std::make_unique<VecChildren<UiWidgetBox>>();
    for (int i = 0; i < 1000; ++i) {
      auto [row, leaf] = testing::boxed_leaf({{SizeRuleTag::HeightExact, 10}});
      // Rendering is recorded by index in the order it happens, so the comparisons check the order
      // of the rows as well.
      leaf->on_render = [this, i] { rendered.push_back(i); };
      // The pointer is kept before the row moves into the list, which owns it from then on.
      rows.push_back(leaf);
      list->items.push_back(std::move(row));
    }
    const FlexSettings column{false, FlexProps{FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Stretch},
                              0};
    // Unlike in Scroller the select region is left on, so rows are reached through it as in a real
    // window.
    ScrollBoxProps props;
    props.child = UiWidgetBox::make<FlexColumn>(FlexColumn::Props{column, ListBox(std::move(list))});
    auto b = std::make_unique<ScrollBoxV>(std::move(props));
    box = b.get();
    root = UiWidgetBox(std::move(b));
    frame();
  }
  // A window's frame over the box: the status pass, the five passes, the layout marks cleared.
  void frame() {
    // The status pass comes first because it works out from the widgets' marks what the passes
    // have to visit.
    StatusManager::run_status_pass(root, std::nullopt, true, ctx);
    begin_frame_reset(ctx);
    ctx.layer(0).place_stamp = ctx.meta.place_counter;
    ctx.begin_render_step();
    testing::run_passes(root, {0, 0, 300, 100}, ctx);
    clear_row_clip_stacks(ctx);
    // Left set, the marks would make the next frame lay out rows that did not ask for it.
    StatusManager::replace_bits(root, UiNodeStatus::LAYOUT_NOW, 0);
    ctx.meta.changes = 0;
  }
  void forget_visits() {
    rendered.clear();
    // A row's rectangles double as its visit marks: once emptied, only a pass that reaches the row
    // fills them again. The widgets' own status is untouched, so the next frame does no extra
    // work.
    for (testing::RuleLeaf* row : rows) {
      row->laid_at.reset();
      row->placed_at.reset();
    }
  }
  template <class Seen>
  std::vector<int> visited(Seen seen) const {
    std::vector<int> out;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (seen(*rows[i])) out.push_back(static_cast<int>(i));
    }
    return out;
  }
  std::vector<int> laid() const {
    return visited([](const testing::RuleLeaf& r) { return r.laid_at.has_value(); });
  }
  std::vector<int> placed() const {
    return visited([](const testing::RuleLeaf& r) { return r.placed_at.has_value(); });
  }
  WidgetEventControl key(KeyCode code) {
    KeyboardEvent k;
    k.logical = LogicalKey{LogicalKey::Kind::Named, static_cast<uint32_t>(code), nullptr};
    k.physical = PhysicalKey::from_code(code);
    k.state = KeyState::Pressed;
    NoAncestors ancestors;
    return box->on_event(
        BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Key>(std::make_shared<const KeyboardEvent>(k)),
                         std::nullopt, 0},
        ancestors, ctx);
  }

  testing::FakeAppEventSink sink;
  UiContext ctx{300, 100, 1};
  // Owns the box and through it the rows; the plain pointers below only point into it.
  UiWidgetBox root;
  ScrollBoxV* box = nullptr;
  std::vector<testing::RuleLeaf*> rows;
  std::vector<int> rendered;
};

// Half open: span(990, 1000) is the last ten rows, 990 to 999.
std::vector<int> span(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST_F(LongList, AScrolledFrameLaysOutPlacesAndRendersTheRowsInSight) {
  // A viewport of 100 holds ten rows of 10; these were recorded by the fixture's first frame.
  EXPECT_EQ(rendered, span(0, 10));
  forget_visits();
  key(KeyCode::End);
  frame();
  EXPECT_EQ(box->st.scroll_pos, 9900);
  EXPECT_EQ(laid(), span(990, 1000));
  EXPECT_EQ(placed(), span(990, 1000));
  EXPECT_EQ(rendered, span(990, 1000));
  // Row 995 starts at 9950 in the content, and 9950 - 9900 = 50.
  EXPECT_EQ(*rows[995]->laid_at, (Rect{0, 50, 300, 60}));
}

// A row out of sight that asks for layout gets it and is placed: a reveal request it makes next reads where
// it really is.
TEST_F(LongList, ARowOutOfSightThatAsksForLayoutIsLaidOutAndPlaced) {
  forget_visits();
  rows[500]->rules = {{SizeRuleTag::HeightExact, 20}};
  // A new rule alone is not noticed; the mark is what leads the passes to a row out of sight.
  rows[500]->node.mark_dirty(false);
  frame();
  // The column measured all its rows again: those in sight are laid out again too.
  const std::vector<int> in_sight_and_asking = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 500};
  EXPECT_EQ(laid(), in_sight_and_asking);
  EXPECT_EQ(placed(), in_sight_and_asking);
  // The true place, not cut to the viewport: 500 rows of 10 lie above it and the position is 0.
  EXPECT_EQ(rows[500]->placed_at->reactive, (Rect{0, 5000, 300, 5020}));
  EXPECT_EQ(rendered, span(0, 10));
  key(KeyCode::End);
  frame();
  // The content is now 10,010 long, so End goes to 9910; the last row starts at 10,000 and lands
  // at 90.
  EXPECT_EQ(*rows[999]->laid_at, (Rect{0, 90, 300, 100})) << "the content grew by the row's 10";
}

TEST(ScrollBoxGpu, TrackThumbAndTheClippedChildOnScreen) {
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    // The window is larger than the box on every side, which leaves background to check the
    // clipping against.
    testing::OffscreenWindow window(static_cast<uint32_t>(140 * scale), static_cast<uint32_t>(130 * scale),
                                    kgpu::TextureFormat::Rgba8Unorm, scale);
    auto [child, leaf] = testing::boxed_leaf({}, Size{100, 300});
    leaf->color = Color{200, 0, 0, 255};
    ScrollBoxProps props;
    props.child = std::move(child);
    ScrollBoxV box(std::move(props));
    // The middle of the range, 300 - 100 = 200, so the thumb should sit halfway down its free
    // track.
    box.st.scroll_pos = 100;
    const Rect placed{10, 10, 110, 110};
    ASSERT_TRUE(window.render([&](UiContextData& ctx) { testing::run_passes(box, placed, ctx); }));
    const std::string frame = window.save_test_frame();
    if (scale == 2) window.write_png(::testing::TempDir() + "scroll_box_frame.png");

    // Takes layout units and scales them to physical pixels, so the same points serve both scales.
    auto px = [&](float x, float y) {
      return window.pixel(static_cast<uint32_t>(x * scale), static_cast<uint32_t>(y * scale));
    };
    const ScrollbarStyle& style = window.tree.ctx().meta.get<UiTheme>().scrollbar;
    const Rgba background = px(135, 125);
    const Rgba red{200, 0, 0, 255};
    EXPECT_EQ(px(20, 50), red) << frame;
    // The content reaches from -90 to 210: outside the box only the background shows.
    EXPECT_EQ(px(20, 5), background) << frame;
    EXPECT_EQ(px(20, 115), background) << frame;

    const Rect track = scrollbar_track(style, placed);
    const Rect thumb = scrollbar_thumb(style, placed, 100, 300);
    ASSERT_EQ(box.st.thumb_rect, thumb);
    const float free_track = (placed.bottom - placed.top) - (thumb.bottom - thumb.top);
    EXPECT_NEAR(thumb.top - placed.top, free_track / 2, 1e-3);  // 100 of the 200 the content can move
    const float bar_x = (track.left + track.right) / 2;
    // The child runs on beneath the bar, so the expected color is the track blended over red, and
    // the thumb's is blended over that result. A difference of 3 per channel allows for rounding.
    const Rgba on_track = testing::blend_over(style.track_color, red);
    EXPECT_LE(testing::channel_diff(px(bar_x, placed.top + 1), on_track), 3) << "track above the thumb";
    EXPECT_LE(testing::channel_diff(px(bar_x, placed.bottom - 1), on_track), 3) << "track below the thumb";
    const Rgba on_thumb = testing::blend_over(style.thumb_color, on_track);
    EXPECT_LE(testing::channel_diff(px(bar_x, (thumb.top + thumb.bottom) / 2), on_thumb), 3) << "thumb";
    EXPECT_EQ(px(bar_x, 112), background) << "the bar stays inside the box";
  }
}

}  // namespace
}  // namespace kgui::scroll_box_test
