/*
 * Drives an ImageViewer without decoding or drawing: a picture size is written straight into its
 * state, passes place it in an area, and events stamped by a manual clock go through on_event. The
 * tests then read zoom, pan and drag flags back from that same state. Placement has to come first,
 * because it turns the pending zoom_need_init into a fitted or initial zoom that later events
 * build on. Tool-bar actions reach the viewer through an ancestor list instead, and the strip
 * layout and thumb geometry are checked as free functions on plain rectangles.
 */
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_styles/scrollbar_style.h"

namespace kgui {
namespace {

// The viewer as the one ancestor of a tool-bar button.
struct ViewerAncestor final : UiWidgetAncestors {
  // Holds a plain reference, so the widget must outlive this list. With a total of 1, at() can
  // ignore its index.
  explicit ViewerAncestor(UiWidget& w) : w_(w) {}

 protected:
  size_t total() const override { return 1; }
  UiWidget& at(size_t) const override { return w_; }

 private:
  UiWidget& w_;
};

// A viewer holding a still picture of `pic` pixels (no texture: nothing is drawn), placed in `area` pass by pass
// on a record-only context, driven event by event on a manual clock.
struct Viewer {
  // Members are destroyed in reverse order, so the viewer goes before the ancestors, context,
  // clock and sink it was used with.
  testing::FakeAppEventSink sink;
  testing::ManualUiClock clock{1'000'000};
  UiContext ctx;
  testing::NoAncestors ancestors;
  ImageViewer v;

  // The picture and the flag must be in place before place() runs, since that pass does the
  // fitting. `scale` is device pixels per unit and affects tolerances and sampling, not the area's
  // coordinates.
  explicit Viewer(Size pic, Rect area = {0, 0, 400, 400}, ImageViewerProps props = {}, float scale = 1)
      : ctx(1280, 800, scale), v(std::move(props)) {
    v.st.specific = StaticImageState{static_cast<uint32_t>(pic.width), static_cast<uint32_t>(pic.height)};
    v.st.zoom_need_init = true;
    place(area);
  }
  // Clears the node's own and its subtree's status after the passes, so that flags seen later come
  // from what happened since the placement.
  void place(Rect area) {
    testing::run_passes(v, area, ctx);
    v.node.cell().status.store(0);
    v.node.cell().subtree_status.store(0);
  }
  // Stamps the event with the manual clock, so the speed of a drag depends on how far a test
  // advances the clock between samples.
  WidgetEventControl send(WidgetEventItem item) {
    return v.on_event(BoxedWidgetEvent{std::move(item), std::nullopt, clock.now()}, ancestors, ctx);
  }
  WidgetEventControl gesture(GestureKind kind) {
    RecognizedGesture g{std::move(kind), 0, 2, PointF{}};
    return send(
        WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{std::make_shared<const RecognizedGesture>(g), 2}));
  }
  // Sends a single sample. The drag it may start stays active across calls until release().
  WidgetEventControl press(float x, float y) {
    return gesture(gesture::RawDragStart{{DragSample{PointF{x, y}, clock.now()}}});
  }
  WidgetEventControl drag(float x, float y) {
    return gesture(gesture::RawDrag{{DragSample{PointF{x, y}, clock.now()}}});
  }
  WidgetEventControl release() { return gesture(gesture::RawDragEnd{}); }
  // The viewer asks for animation frames through its node's interest bits; a cleared bit means
  // that no fling is running.
  bool wants_frames() const { return (v.node.interest() & UiNodeInterest::ANIMATION_FRAMES) != 0; }
};

TEST(ImageViewer, FitsOnPlacementOrTakesTheInitialZoom) {
  struct Case {
    std::string name;
    Size pic;
    Rect area;
    std::optional<float> initial;
    float zoom;
  };
  // The fitted zoom is 0.9 times the smaller side ratio: 1000 x 500 in 400 x 400 gives min(0.4,
  // 0.8) x 0.9 = 0.36. The floor of 0.05 applies to it, but the ceiling of 20 does not: 10 x 10 in
  // 800 x 600 gives 60 x 0.9 = 54. An initial zoom is held to both limits.
  const std::vector<Case> cases{
      {"wide picture in a square: 0.9 of the fitting width", {1000, 500}, {0, 0, 400, 400}, {}, 0.36f},
      {"tall picture: 0.9 of the fitting height", {500, 1000}, {0, 0, 400, 400}, {}, 0.36f},
      {"tiny picture fits far above the zoom limit", {10, 10}, {0, 0, 800, 600}, {}, 54.0f},
      {"huge picture fits no lower than 0.05", {100000, 100}, {0, 0, 400, 400}, {}, 0.05f},
      {"initial zoom above the limit", {1000, 500}, {0, 0, 400, 400}, 50.0f, 20.0f},
      {"initial zoom below the limit", {1000, 500}, {0, 0, 400, 400}, 0.01f, 0.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer f(c.pic, c.area, ImageViewerProps{.initial_zoom = c.initial});
    EXPECT_NEAR(f.v.st.zoom, c.zoom, 1e-5);
    EXPECT_EQ(f.v.st.pan_offset, (Offset{0, 0}));
    EXPECT_FALSE(f.v.st.zoom_need_init);
    EXPECT_EQ(f.v.st.zoom_mgr.content_size, c.pic);
  }
}

TEST(ImageViewer, WithoutAPictureOrRoomNothingIsFitted) {
  testing::FakeAppEventSink sink;
  UiContext ctx(800, 600, 1);
  ImageViewer bare(ImageViewerProps{});
  bare.st.zoom_need_init = true;
  testing::run_passes(bare, Rect{0, 0, 400, 400}, ctx);
  EXPECT_EQ(bare.st.zoom, 0);
  EXPECT_TRUE(bare.st.zoom_need_init) << "the flag waits for a picture";
  EXPECT_EQ(bare.max_pan(), (Offset{0, 0}));

  // Rect takes edges, not sizes: left and right are both 10, so the width is 0 while the height is
  // 290.
  Viewer empty({100, 100}, Rect{10, 10, 10, 300});
  EXPECT_EQ(empty.v.st.zoom, 0) << "an area without width fits nothing";
  EXPECT_EQ(empty.v.st.zoom_mgr.content_size, (Size{100, 100})) << "but the content size is recorded";
}

TEST(ImageViewer, ResizeRefitsBeyondAFifthOfADevicePixelUnlessTheUserAdjusted) {
  // At scale 2 the tolerance is 0.1 units.
  Viewer f({1000, 500}, {0, 0, 400, 400}, {}, 2);
  ASSERT_NEAR(f.v.st.zoom, 0.36f, 1e-6);
  f.place(Rect{0, 0, 400.09f, 400});
  EXPECT_NEAR(f.v.st.zoom, 0.36f, 1e-6) << "0.09 units is below a fifth of a device pixel";
  // The smaller ratio is now 500 / 1000, so the fit is 0.5 x 0.9 = 0.45.
  f.place(Rect{0, 0, 500, 400});
  EXPECT_NEAR(f.v.st.zoom, 0.45f, 1e-6) << "a real resize refits";

  ASSERT_EQ(f.send(WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{0.5f, 0})).code, WidgetEventCode::Stop);
  const float zoomed = f.v.st.zoom;
  EXPECT_TRUE(f.v.st.user_adjusted);
  // A refit would give 300 / 1000 x 0.9 = 0.27, well away from the zoom the user chose.
  f.place(Rect{0, 0, 300, 300});
  EXPECT_EQ(f.v.st.zoom, zoomed) << "the user's zoom survives a resize";
}

TEST(ImageViewer, SetZoomClampsIgnoresTinyChangesAndKeepsTheFocus) {
  Viewer f({4000, 4000}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  ASSERT_EQ(f.v.st.zoom, 1);
  // Pan is how far the view has moved into the picture from its top-left corner. Keeping the focus
  // still means new pan = (focus + pan) x new / old - focus: (100 + 0) x 2 - 100 = 100, and
  // likewise 50 for y.
  EXPECT_TRUE(f.v.set_zoom(2, Offset{100, 50}));
  EXPECT_EQ(f.v.st.pan_offset, (Offset{100, 50})) << "the point under the focus stays under it";

  const Offset pan = f.v.st.pan_offset;
  EXPECT_FALSE(f.v.set_zoom(2 + 1e-8f, Offset{0, 0}));
  EXPECT_EQ(f.v.st.pan_offset, pan);

  EXPECT_TRUE(f.v.set_zoom(25, Offset{0, 0}));
  EXPECT_EQ(f.v.st.zoom, 20);
  // The request is clamped before it is compared, so 25 asks for the 20 already set. The result
  // tells whether anything changed.
  EXPECT_FALSE(f.v.set_zoom(25, Offset{0, 0})) << "already at the limit";
  // At 0.05 the picture is 4000 x 0.05 = 200 units in a view of 400, so the pan range is empty.
  EXPECT_TRUE(f.v.set_zoom(0.001f, Offset{0, 0}));
  EXPECT_EQ(f.v.st.zoom, 0.05f);
  EXPECT_EQ(f.v.st.pan_offset, (Offset{0, 0})) << "a picture smaller than the view has nothing to pan";
}

TEST(ImageViewer, StripsFollowTheZoomedSizeWithKnockOn) {
  struct Case {
    std::string name;
    Size zoomed;  // at zoom 1 in a 400 x 300 area
    ViewerStrips want;
  };
  // A strip is 8 units thick, and showing one narrows the other axis. A horizontal strip leaves
  // 300 - 8 = 292 in height, so 295 now needs a vertical one while 200 does not. Across, 400 - 8 =
  // 392 is less than 395. An exact fit needs no strip.
  const std::vector<Case> cases{
      {"fits", {400, 300}, {false, false}},
      {"wider, height well inside", {500, 200}, {true, false}},
      {"wider, height within the horizontal strip", {500, 295}, {true, true}},
      {"taller, width well inside", {300, 400}, {false, true}},
      {"taller, width within the vertical strip", {395, 400}, {true, true}},
      {"both larger", {800, 800}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(viewer_strips(Rect{0, 0, 400, 300}, c.zoomed, 1), c.want);
  }
  // No picture, or an area without width, gives no strips, even where the size would otherwise ask
  // for both.
  EXPECT_EQ(viewer_strips(Rect{0, 0, 400, 300}, std::nullopt, 1), (ViewerStrips{}));
  EXPECT_EQ(viewer_strips(Rect{0, 0, 0, 300}, Size{800, 800}, 1), (ViewerStrips{}));
}

TEST(ImageViewer, ImageRectIsCentredWhenSmallerAndPannedWhenLarger) {
  // The area is 400 x 400 with its corner at (20, 10). Centring puts the left edge at 20 + (400 -
  // 300) / 2 = 70 and the top at 10 + (400 - 100) / 2 = 160.
  Viewer f({300, 100}, {20, 10, 420, 410}, ImageViewerProps{.initial_zoom = 1});
  f.v.st.pan_offset = Offset{70, 0};
  EXPECT_EQ(f.v.image_rect(), (Rect{70, 160, 370, 260})) << "centred whatever the pan";

  // Each axis is decided by itself. Along x the left edge is 20 - 100 = -80: a larger pan moves
  // the picture left.
  Viewer wide({800, 100}, {20, 10, 420, 410}, ImageViewerProps{.initial_zoom = 1});
  wide.v.st.pan_offset = Offset{100, 0};
  EXPECT_EQ(wide.v.image_rect(), (Rect{-80, 160, 720, 260})) << "panned along x, centred along y";
}

TEST(ImageViewer, WheelPansWithinRangeAndPassesTheRestToTheParent) {
  Viewer f({2000, 300}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  struct Step {
    std::string name;
    Offset delta;
    WidgetEventCode code;
    Offset pan;
  };
  using Code = WidgetEventCode;
  // The steps share one viewer, so each starts from the pan the last one left. Pan moves against
  // the delta: -30 takes x from 0 to 30, then +50 asks for -20 and is clamped to 0. The part that
  // could not be used makes the whole event bubble, even though the pan did move.
  const std::vector<Step> steps{
      {"up at the top of a picture that fits vertically", {0, -30}, Code::Bubble, {0, 0}},
      {"left into the picture", {-30, 0}, Code::Stop, {30, 0}},
      {"back right past the start", {50, 0}, Code::Bubble, {0, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    WidgetEventControl r = f.send(WidgetEventItem::make<WidgetEventKind::Scroll>(s.delta));
    EXPECT_EQ(r.code, s.code);
    if (s.code == Code::Bubble) {
      ASSERT_TRUE(r.event);
      EXPECT_EQ(*r.event->item.get<WidgetEventKind::Scroll>(), s.delta) << "the parent gets the event unchanged";
    }
    EXPECT_EQ(f.v.st.pan_offset, s.pan);
  }
  EXPECT_TRUE(f.v.st.user_adjusted);
}

TEST(ImageViewer, PressOnAStripStartsAThumbDragElseAPictureDrag) {
  struct Case {
    std::string name;
    Size pic;
    PointF at;
    bool h, v, drag;
  };
  // 400 x 400 area at zoom 1.
  const std::vector<Case> cases{
      {"bottom 8 units with a horizontal strip", {800, 100}, {200, 395}, true, false, false},
      {"above the strip", {800, 100}, {200, 391}, false, false, true},
      {"bottom-right corner with both strips", {800, 800}, {396, 396}, false, true, false},
      {"right edge with a vertical strip", {100, 800}, {395, 20}, false, true, false},
      {"bottom edge without a horizontal strip", {100, 800}, {20, 395}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer f(c.pic, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
    const WidgetEventControl r = f.press(c.at.x, c.at.y);
    // The viewer captures the pointer for thumb and picture drags alike, naming its own node, and
    // release() must clear whichever flag was set.
    EXPECT_EQ(r.code, WidgetEventCode::Capture);
    EXPECT_EQ(r.node, f.v.node);
    EXPECT_EQ(f.v.st.is_h_scrolling, c.h);
    EXPECT_EQ(f.v.st.is_v_scrolling, c.v);
    EXPECT_EQ(f.v.st.is_dragging, c.drag);
    EXPECT_EQ(f.v.st.user_adjusted, c.drag) << "only a picture drag counts as the user's pan";
    f.release();
    EXPECT_FALSE(f.v.st.is_h_scrolling || f.v.st.is_v_scrolling || f.v.st.is_dragging);
  }
}

TEST(ImageViewer, ThumbDragMapsTheFreeTrackOntoThePanRange) {
  // Zoomed width 800 in a 400 viewport: free track u = 400 - 400 * 400 / 800 = 200, pan range 400.
  Viewer f({800, 100}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  f.press(100, 396);
  // 50 units of the 200 free ones are a quarter of the track, so the pan becomes a quarter of its
  // range of 400, which is 100.
  f.drag(150, 396);
  EXPECT_FLOAT_EQ(f.v.st.pan_offset.x, 100);
  f.drag(1000, 396);
  EXPECT_FLOAT_EQ(f.v.st.pan_offset.x, 400) << "clamped to the range";
  f.drag(0, 396);
  EXPECT_FLOAT_EQ(f.v.st.pan_offset.x, 0);
  f.release();

  // Both strips: the vertical thumb drag runs along y.
  Viewer both({800, 800}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  // The press lies on the vertical strip, so the 30 units along y move that thumb and x stays at
  // 0.
  both.press(396, 100);
  both.drag(396, 130);
  EXPECT_GT(both.v.st.pan_offset.y, 0);
  EXPECT_EQ(both.v.st.pan_offset.x, 0);

  // Zoomed (by a pinch during the thumb drag) to exactly the viewport's width: no free track (u = 0), so the
  // pan stays where it was instead of jumping to the clamp.
  Viewer exact({800, 800}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  exact.press(100, 396);
  ASSERT_TRUE(exact.v.st.is_h_scrolling);
  // Written directly to state, keeping the thumb drag active while the picture shrinks to 800 x
  // 0.5 = 400.
  exact.v.st.zoom = 0.5f;
  exact.v.st.pan_offset.x = 7;
  exact.drag(300, 396);
  EXPECT_EQ(exact.v.st.pan_offset.x, 7);
}

TEST(ImageViewer, EmptyDragSampleListsAreIgnored) {
  Viewer f({800, 800}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  // Without a sample there is no position to start from, so the event is consumed without a
  // capture and no drag begins.
  EXPECT_EQ(f.gesture(gesture::RawDragStart{}).code, WidgetEventCode::Stop);
  EXPECT_FALSE(f.v.st.is_dragging);
  EXPECT_EQ(f.gesture(gesture::RawDrag{}).code, WidgetEventCode::Stop);
  EXPECT_EQ(f.v.st.pan_offset, (Offset{0, 0}));
}

TEST(ImageViewer, AFastDragFlingsOnAnimationFramesUntilItSettles) {
  Viewer f({4000, 4000}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  f.v.st.pan_offset = Offset{1000, 1000};
  f.press(300, 200);
  for (int i = 1; i <= 5; ++i) {
    // Time has to pass between samples, because the fling's speed comes from distance over time.
    // Five steps of 30 units to the left raise the pan from 1000 to 1150.
    f.clock.advance(10'000);
    f.drag(300 - 30.0f * i, 200);
  }
  EXPECT_FLOAT_EQ(f.v.st.pan_offset.x, 1150) << "the picture follows the finger";
  f.release();
  ASSERT_TRUE(f.wants_frames()) << "a fling asks for animation frames";
  float last = f.v.st.pan_offset.x;
  int frames = 0;
  // The bound of 1000 frames makes a fling that does not settle fail the test instead of hanging
  // it.
  while (f.wants_frames() && frames < 1000) {
    f.clock.advance(16'000);
    f.v.on_animation_frame(f.clock.now(), f.ancestors, f.ctx);
    EXPECT_GE(f.v.st.pan_offset.x, last) << "the fling carries the drag on";
    last = f.v.st.pan_offset.x;
    ++frames;
  }
  EXPECT_FALSE(f.wants_frames()) << "frames stop once both axes settle";
  EXPECT_GT(last, 1150);
  // The fling is held to the pan range as a drag is, so it cannot carry the picture past its edge.
  EXPECT_LE(last, f.v.max_pan().x);
}

TEST(ImageViewer, MagnificationAccumulatesFromTheGestureStartAboutThePointer) {
  Viewer f({4000, 4000}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  // A magnify event carries no position, so the viewer uses the last pointer position it was told
  // of. This move has to come first.
  f.send(WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{100, 50}));
  EXPECT_EQ(f.send(WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{0.5f, 0})).code, WidgetEventCode::Stop);
  EXPECT_FLOAT_EQ(f.v.st.zoom, 1.5f);
  EXPECT_EQ(f.v.st.pan_offset, (Offset{50, 25})) << "about the pointer";
  // The second field is the phase: 0 begins, 1 changes, 2 ends. Deltas add up on the base zoom, 1
  // + 0.5 + 0.25 = 1.75; scaling the last zoom by 1.25 would give 1.875 instead.
  f.send(WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{0.25f, 1}));
  EXPECT_FLOAT_EQ(f.v.st.zoom, 1.75f) << "from the base zoom of the gesture's start";
  // The ending event's own delta still counts, which brings the sum to 2.0 before the tracker goes
  // inactive.
  f.send(WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{0.25f, 2}));
  EXPECT_FLOAT_EQ(f.v.st.zoom, 2.0f);
  EXPECT_FALSE(f.v.st.zoom_mgr.pinch_tracker.is_active);
  f.send(WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{5, 1}));
  EXPECT_FLOAT_EQ(f.v.st.zoom, 2.0f) << "a change without a begin keeps the zoom";
  f.send(WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{100, 0}));
  EXPECT_EQ(f.v.st.zoom, 20) << "clamped";
}

TEST(ImageViewer, TouchPinchScalesTheZoomAtItsStart) {
  Viewer f({4000, 4000}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
  // The scale is the total since the pinch began, not the change since the last event, and (100,
  // 50) is the focus.
  auto pinch = [&](uint32_t phase, float scale) {
    return f.send(WidgetEventItem::make<WidgetEventKind::Pinch>(PlainPayload{phase, {100, 50, scale, 0}, 0}));
  };
  pinch(0, 1);
  EXPECT_FLOAT_EQ(f.v.st.pinch_base_zoom, 1);
  pinch(1, 2);
  EXPECT_FLOAT_EQ(f.v.st.zoom, 2);
  EXPECT_EQ(f.v.st.pan_offset, (Offset{100, 50}));
  // The base zoom of 1 times 3 gives 3; multiplying the previous zoom of 2 would give 6.
  pinch(1, 3);
  EXPECT_FLOAT_EQ(f.v.st.zoom, 3) << "relative to the start, not the last step";
  // Unlike the end of a magnify gesture, the end of a pinch ignores the scale it carries.
  EXPECT_EQ(pinch(2, 10).code, WidgetEventCode::Stop);
  EXPECT_FLOAT_EQ(f.v.st.zoom, 3) << "the end changes nothing";
}

TEST(ImageViewer, ToolBarZoomsAboutTheCentreNeverAgainstItsDirection) {
  struct Case {
    std::string name;
    float zoom;
    std::vector<uint8_t> codes;
    std::vector<float> zooms;
  };
  // Code 0 zooms in by a factor of 1.25 and code 1 zooms out by it, within 0.05 and 20: 16 becomes
  // 20 and goes back to 16. From 54, zooming in must not drop to the limit, so 54 stays, while
  // zooming out gives 43.2 and is clamped to 20. From 0.06 the result 0.048 is raised to 0.05.
  const std::vector<Case> cases{
      {"up to the limit and back", 16, {0, 0, 1}, {20, 20, 16}},
      {"a fitted zoom above the limit: in keeps it, out brings it under", 54, {0, 1}, {54, 20}},
      {"down to the floor", 0.06f, {1, 1}, {0.05f, 0.05f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer f({4000, 4000}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = 1});
    // Set directly, because set_zoom would clamp 54 to 20 and the case above the limit could not
    // be reached.
    f.v.st.zoom = c.zoom;
    ViewerAncestor anc(f.v);
    for (size_t i = 0; i < c.codes.size(); ++i) {
      ImageViewer::tool_bar_action(c.codes[i], anc);
      EXPECT_NEAR(f.v.st.zoom, c.zooms[i], 1e-5) << "step " << i;
    }
    EXPECT_FALSE(f.v.st.user_adjusted) << "tool-bar zooming is not the user's pointer zoom";
  }
}

TEST(ImageViewer, ToolBarResetRefitsAtTheNextPlacement) {
  // Runs once for a fitted zoom and once for an initial zoom of 2, since the reset must bring back
  // whichever the viewer started with.
  for (const std::optional<float> initial : {std::optional<float>{}, std::optional<float>{2}}) {
    Viewer f({1000, 500}, {0, 0, 400, 400}, ImageViewerProps{.initial_zoom = initial});
    const float fitted = f.v.st.zoom;
    f.send(WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{100, 100}));
    // The magnify and the wheel event mark the view as adjusted by the user, which would normally
    // block a refit.
    f.send(WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{3, 0}));
    f.send(WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{-40, -40}));
    ASSERT_NE(f.v.st.zoom, fitted);
    ViewerAncestor anc(f.v);
    ImageViewer::tool_bar_action(2, anc);
    EXPECT_TRUE(f.v.node.status() & UiNodeStatus::DIRTY);
    // The area is the same as before, so the refit comes from the reset itself and not from a
    // resize.
    f.place(Rect{0, 0, 400, 400});
    EXPECT_FLOAT_EQ(f.v.st.zoom, fitted);
    EXPECT_EQ(f.v.st.pan_offset, (Offset{0, 0}));
  }
  Viewer f({1000, 500});
  testing::NoAncestors none;
  const float zoom = f.v.st.zoom;
  ImageViewer::tool_bar_action(0, none);
  EXPECT_EQ(f.v.st.zoom, zoom) << "no viewer among the ancestors: nothing happens";
}

TEST(ImageViewerStrip, ThumbGeometry) {
  ScrollbarStyle style{Color{0, 0, 0, 255}, Color{255, 255, 255, 255}, 6, 20};
  // Horizontal track 200 long at x 10; content 800 at pan 300: length 65, start 10 + 67.5.
  const StripGeometry g = viewer_strip_geometry(style, Rect{10, 92, 210, 100}, true, 300, 800, 2);
  ASSERT_EQ(g.track.size(), 4u);
  ASSERT_FALSE(g.thumb.empty());
  // Starting values far outside the geometry make the first point replace them all.
  float left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (const Vec2& p : g.thumb) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  EXPECT_NEAR(left, 77.5f, 1e-3);
  EXPECT_NEAR(right, 142.5f, 1e-3);
  EXPECT_NEAR(top, 94, 1e-3) << "the thumb hugs the strip's outer edge";
  EXPECT_NEAR(bottom, 100, 1e-3);
  EXPECT_EQ(g.thumb.size(), 8u * 5u) << "radius 3 at scale 2: five samples per octant";

  style.thickness = 0;
  // A thumb without thickness has no corners to round, so just the four points of a rectangle
  // remain.
  EXPECT_EQ(viewer_strip_geometry(style, Rect{10, 92, 210, 100}, true, 300, 800, 2).thumb.size(), 4u);

  style.thickness = 6;
  // A vertical strip this time, with content of 150 on a track of 200. The visible share is capped
  // at the whole track, so the thumb is 200 long and not longer.
  const StripGeometry whole = viewer_strip_geometry(style, Rect{392, 0, 400, 200}, false, 0, 150, 1);
  float wtop = 1e9, wbottom = -1e9;
  for (const Vec2& p : whole.thumb) {
    wtop = std::min(wtop, p.y);
    wbottom = std::max(wbottom, p.y);
  }
  EXPECT_NEAR(wtop, 0, 1e-4) << "content within the track: the thumb covers it";
  EXPECT_NEAR(wbottom, 200, 1e-4);
}

}  // namespace
}  // namespace kgui
