/*
 * Drives the scroll physics with hand-picked times and deltas, so no real clock is involved.
 * Tables cover the drag arithmetic; the other tests loop over `step` until it returns false, with
 * a bound on frames or time so that a motion that never ends fails instead of hanging. Some tests
 * write the wheel, inertia or bounce fields directly to reach a state without a gesture.
 */
#include "kgui/ui/ui_physics/scroll_momentum.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

using Overflow = ScrollMomentum::Overflow;
// One frame in microseconds at about 60 frames per second.
constexpr uint64_t kFrame = 16'667;

TEST(ScrollMomentum, DragsWithRubberBandOrPassesTheRestOn) {
  // The deltas are applied in turn, 10 ms apart, and the expected values describe the state after
  // the last one.
  struct Case {
    const char* name;
    Overflow overflow;
    float start, range;
    std::vector<float> deltas;
    float shown, stretch, leftover;
  };
  // In "overscroll grows" the position goes 10 - 30 = -20, then -20 - 20 = -40, which shows as -40
  // * 40 / 80 = -20. The raw stretch adds up, not the damped one.
  const Case cases[] = {
      {"past the start", Overflow::Bounce, 0, 500, {100}, -100.0f * 40 / 140, -100, 0},
      {"past the end", Overflow::Bounce, 500, 500, {-100}, 500 + 100.0f * 40 / 140, 100, 0},
      {"back out of the overscroll", Overflow::Bounce, 0, 500, {100, -150}, 50, 0, 0},
      {"overscroll grows", Overflow::Bounce, 10, 500, {30, 20}, -40.0f * 40 / 80, -40, 0},
      {"inside the range", Overflow::Bounce, 100, 500, {30}, 70, 0, 0},
      {"pass through at the start", Overflow::PassThrough, 10, 500, {30}, 0, 0, 20},
      {"pass through at the end", Overflow::PassThrough, 490, 500, {-30}, 500, 0, -20},
      {"pass through inside", Overflow::PassThrough, 100, 500, {30}, 70, 0, 0},
      {"no range passes everything", Overflow::PassThrough, 0, 0, {30}, 0, 0, 30},
      {"no range never overscrolls", Overflow::Bounce, 0, 0, {30}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScrollMomentum m(c.overflow);
    m.start_drag(c.start, 0);
    float shown = c.start;
    uint64_t t = 0;
    for (float d : c.deltas) m.drag_to(shown, t += 10'000, c.range, d);
    // The shown value passes through the band's division, so it is compared with a tolerance.
    EXPECT_NEAR(shown, c.shown, 1e-4) << c.name;
    EXPECT_FLOAT_EQ(m.stretch_input, c.stretch) << c.name;
    EXPECT_FLOAT_EQ(m.leftover, c.leftover) << c.name;
    EXPECT_TRUE(m.dragging) << c.name;
  }
}

TEST(ScrollMomentum, DragReportsWhetherTheShownPositionChanged) {
  ScrollMomentum m(Overflow::PassThrough);
  m.start_drag(0, 0);
  float shown = 0;
  EXPECT_FALSE(m.drag_to(shown, 1, 500, 5));  // held at the start
  EXPECT_TRUE(m.drag_to(shown, 2, 500, -5));
  EXPECT_EQ(shown, 5);
}

// Drags at `px_per_s` for 100 ms from the middle of a long range and releases.
ScrollMomentum dragged_at(float px_per_s, float& shown) {
  // PassThrough keeps the spring out of it: the release can only fling or settle.
  ScrollMomentum m(Overflow::PassThrough);
  m.start_drag(5000, 0);
  shown = 5000;
  // Ten moves of 10 ms each: at 300 px/s every delta is -3 px, so the position ends at 5030. The
  // samples run from 10 to 100 ms, 27 px in 0.09 s, which gives 300 px/s again.
  for (uint64_t t = 10'000; t <= 100'000; t += 10'000) m.drag_to(shown, t, 10'000, -px_per_s / 100);
  return m;
}

TEST(ScrollMomentum, FlingsAboveTheThresholdAndDeceleratesToAStop) {
  float shown = 0;
  ScrollMomentum slow = dragged_at(200, shown);
  // 200 px/s is under the 250 px/s threshold.
  EXPECT_EQ(slow.release(10'000, 100'000), 0);
  EXPECT_FALSE(slow.moving());
  EXPECT_FALSE(slow.step(shown, 100'000 + kFrame, 10'000));

  ScrollMomentum fast = dragged_at(300, shown);
  const float released_at = shown;
  // The drag moved the position up: the fling carries on upwards.
  EXPECT_NEAR(fast.release(10'000, 100'000), -300, 0.5);
  EXPECT_TRUE(fast.moving());
  uint64_t t = 100'000;
  int frames = 0;
  while (fast.step(shown, t += kFrame, 10'000)) ASSERT_LT(++frames, 100);
  const double ran = static_cast<double>(t - 100'000) / 1e6;
  // 300 px/s at 500 px/s^2 stops after 0.6 s. The loop ends on the first frame at or after that
  // moment, hence the margin of a frame and a half above and a little rounding below.
  EXPECT_GE(ran, 0.6 - 1e-3);
  EXPECT_LE(ran, 0.6 + 1.5 * kFrame / 1e6);
  EXPECT_FALSE(fast.moving());
  EXPECT_NEAR(shown - released_at, 300 * 0.6 / 2, 0.5);  // v^2 / 2a
  // The fling keeps the stored position level with the shown one.
  EXPECT_EQ(fast.scroll_pos, shown);
}

TEST(ScrollMomentum, FlingStopsAtAnEnd) {
  ScrollMomentum m(Overflow::PassThrough);
  // The first frame would move about 16.6 px, to 106.6; the clamp to 100 ends the fling there.
  m.inertia = {0, -1000};  // upwards, towards the end at 100
  float shown = 90;
  uint64_t t = 0;
  while (m.step(shown, t += kFrame, 100)) ASSERT_LT(t, 1'000'000u);
  EXPECT_EQ(shown, 100);
  EXPECT_EQ(m.inertia.speed, 0);
}

TEST(ScrollMomentum, OverscrollSpringsBackToTheEnd) {
  ScrollMomentum m(Overflow::Bounce);
  m.start_drag(0, 0);
  float shown = 0;
  m.drag_to(shown, 10'000, 500, 100);
  // A single sample gives no speed, so the bounce starts from rest at about -28.6 and the spring
  // alone moves it.
  EXPECT_EQ(m.release(500, 20'000), 0);
  EXPECT_TRUE(m.bouncing);
  uint64_t t = 20'000;
  int frames = 0;
  while (m.step(shown, t += kFrame, 500)) {
    ASSERT_LT(++frames, 120);
    // During the bounce the stretch is the visible overscroll, no longer the raw finger distance.
    EXPECT_EQ(m.stretch_input, shown < 0 ? shown : 0.0f);
  }
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(m.stretch_input, 0);
  EXPECT_FALSE(m.moving());
}

TEST(ScrollMomentum, SpringStepCapsAFrameGapAtOneThirtiethSecond) {
  ScrollMomentum m(Overflow::Bounce);
  m.start_drag(0, 0);
  float shown = 0;
  m.drag_to(shown, 10'000, 500, 100);
  m.release(500, 20'000);
  // Overwrites the release speed so that the damping term, -6 * -1000 = 6000, takes part in the
  // expected value.
  m.stretch_v = -1000;  // still moving away from the end
  const float x = shown;
  // With the cap the view moves from -28.6 to about -17.1 and goes on. A full 100 ms step would
  // cross the end and return false.
  ASSERT_TRUE(m.step(shown, 120'000, 500));  // 100 ms later
  const float dt = 1.0f / 30.0f;
  const float v = -1000 + (6000 - 1200 * x) * dt;
  EXPECT_FLOAT_EQ(m.stretch_v, v);
  EXPECT_FLOAT_EQ(shown, x + v * dt);
  EXPECT_FLOAT_EQ(m.stretch_input, shown);
  EXPECT_EQ(m.bounce_last_tick, 120'000u);
}

TEST(ScrollMomentum, WheelSmoothingReachesTheClampedTargetOnceInputStops) {
  // The second target lies beyond the range of 500, so the smoothing must settle at the end.
  for (float target : {120.0f, 900.0f}) {
    ScrollMomentum m(Overflow::PassThrough);
    m.wheel = WheelSmooth{.start = 0, .interval = 0, .last_step = 0, .target = target, .velocity = 0, .active = true};
    float shown = 0;
    uint64_t t = 0;
    // A step with no time passed moves nothing but keeps frames coming.
    EXPECT_TRUE(m.step(shown, 0, 500));
    EXPECT_EQ(shown, 0);
    while (m.step(shown, t += kFrame, 500)) ASSERT_LT(t, 2'000'000u);
    // With no known interval only the 400 ms limit ends the input. Until then the view may rest on
    // its target while frames go on.
    EXPECT_GT(t, 400'000u) << "input counts as going on for 400 ms";
    EXPECT_EQ(shown, std::min(target, 500.0f));
    EXPECT_FALSE(m.wheel.active);
  }
}

TEST(ScrollMomentum, SmoothedDragSettlesAfterRelease) {
  ScrollMomentum m(Overflow::Bounce);
  m.start_drag(100, 0);
  m.drag_to_smoothed(10'000, 500, -50);
  EXPECT_TRUE(m.drag.active);
  EXPECT_EQ(m.drag.target, 150);
  float shown = 100;
  // One frame covers part of the way, so the position lies strictly between start and target.
  EXPECT_TRUE(m.step(shown, 10'000 + kFrame, 500));
  EXPECT_GT(shown, 100);
  EXPECT_LT(shown, 150);
  // Released slowly: no fling, so the smoothing stays on and settles.
  EXPECT_EQ(m.release(500, 200'000), 0);
  EXPECT_TRUE(m.drag.active);
  uint64_t t = 200'000;
  while (m.step(shown, t += kFrame, 500)) ASSERT_LT(t, 2'000'000u);
  EXPECT_EQ(shown, 150);
}

TEST(ScrollMomentum2D, DragsBothAxes) {
  ScrollMomentum2D m{ScrollMomentum(Overflow::Bounce), ScrollMomentum(Overflow::Bounce)};
  m.x.start_drag(0, 0);
  m.y.start_drag(0, 0);
  float x = 0, y = 0;
  EXPECT_TRUE(m.drag_to(x, y, 10'000, 100, 0, -10, 0));  // y has no range and stays
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 0);
  // Only y moves here, so the result has to come from the second axis.
  EXPECT_TRUE(m.drag_to(x, y, 20'000, 100, 100, 0, -10));
  EXPECT_FALSE(m.drag_to(x, y, 30'000, 100, 100, 0, 0));
}

}  // namespace
}  // namespace kgui
