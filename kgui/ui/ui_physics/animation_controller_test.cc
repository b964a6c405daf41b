/*
 * Checks the easing curves and the controller that reads its progress through them. Most tests
 * start a controller at a chosen time, tick it to a later one and compare the raw progress in
 * `last_t`, which is linear in time; only `value()` and `lerp_color` go through the curve. The
 * node's interest bits show whether the animation still asks for frames, and must clear when it
 * finishes.
 */
#include "kgui/ui/ui_physics/animation_controller.h"

#include <gtest/gtest.h>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/timer/ui_timer.h"

namespace kgui {
namespace {

bool subscribed(const UiNode& node) { return node.interest() & UiNodeInterest::ANIMATION_FRAMES; }

TEST(Curves, EaseValues) {
  CurveReverse out_cubic(std::make_unique<CurveCubic>());
  CurveOfEasingFunc in_out(EaseInOutCubic);
  struct Case {
    const Curve& curve;
    float t, want;
  };
  const CurveCubic cubic;
  // The reversed cubic at 0.5 is 1 - 0.5^3 = 0.875. At 2 it is 1 - (-1)^3 = 2, which shows that
  // the argument is not clamped. The in-out curve at 0.75 is -0.25 * 0.25 + 1 = 0.9375.
  for (const Case& c : {Case{cubic, 0.5f, 0.125f}, Case{out_cubic, 0.5f, 0.875f}, Case{out_cubic, 0, 0},
                        Case{out_cubic, 1, 1}, Case{out_cubic, 2, 2}, Case{in_out, 0.5f, 0.5f},
                        Case{in_out, 0.25f, 0.0625f}, Case{in_out, 0.75f, 0.9375f}, Case{in_out, 1, 1}}) {
    EXPECT_FLOAT_EQ(c.curve.ease(c.t), c.want) << c.curve.debug() << " at " << c.t;
  }
  // Continuous where the two halves meet.
  EXPECT_NEAR(in_out.ease(0.4999f), in_out.ease(0.5001f), 1e-3f);
}

TEST(AnimationController, RunsOverItsDurationAndUnsubscribesAtTheEnd) {
  testing::ManualUiClock clock(1'000'000);
  UiNode node = UiNode::create();
  AnimationController a(std::make_unique<CurveCubic>(), 300'000);
  a.play_forward(ui_clock_now(), node);
  EXPECT_TRUE(subscribed(node));
  EXPECT_EQ(a.last_t, 0);

  clock.advance(150'000);
  a.tick(ui_clock_now(), node);
  EXPECT_FLOAT_EQ(a.last_t, 0.5f);
  EXPECT_FLOAT_EQ(a.value(), 0.125f);
  EXPECT_TRUE(a.running());

  // A stale tick (the frame time went back) changes nothing.
  a.tick(ui_clock_now() - 1, node);
  EXPECT_FLOAT_EQ(a.last_t, 0.5f);
  EXPECT_EQ(a.last_tick, ui_clock_now());

  clock.advance(150'000);
  a.tick(ui_clock_now(), node);
  // Compared exactly, since the end is assigned by `finish` and not summed from steps.
  EXPECT_EQ(a.last_t, 1.0f);
  EXPECT_FALSE(a.running());
  EXPECT_FALSE(subscribed(node));

  // An idle controller ignores ticks.
  clock.advance(150'000);
  a.tick(ui_clock_now(), node);
  EXPECT_EQ(a.last_t, 1.0f);
}

TEST(AnimationController, TurningKeepsTheProgress) {
  UiNode node = UiNode::create();
  AnimationController a(std::make_unique<CurveCubic>(), 1'000'000);
  a.play_forward(0, node);
  // Ticking up to the moment of turning comes first: a start moves `last_tick` to its own time
  // without advancing `last_t`.
  a.tick(400'000, node);
  a.play_reverse(400'000, node);
  EXPECT_FLOAT_EQ(a.last_t, 0.4f);
  a.tick(500'000, node);
  EXPECT_FLOAT_EQ(a.last_t, 0.3f);
  a.play_forward(500'000, node);
  a.tick(600'000, node);
  EXPECT_FLOAT_EQ(a.last_t, 0.4f);
  a.play_reverse(600'000, node);
  // Half a duration back from 0.4 would give -0.1, so the animation finishes at exactly 0.
  a.tick(1'100'000, node);
  EXPECT_EQ(a.last_t, 0.0f);
  EXPECT_FALSE(subscribed(node));

  // A fresh reverse start begins at 1.
  a.play_reverse(2'000'000, node);
  EXPECT_EQ(a.last_t, 1.0f);
  EXPECT_TRUE(subscribed(node));
}

TEST(AnimationController, RepeatWrapsOrAlternates) {
  struct Case {
    uint8_t extra;
    bool reverse;
    float want;
  };
  // 1.25 durations after the start.
  for (const Case& c : {Case{AnimationStatus::REPEAT, false, 0.25f},
                        Case{AnimationStatus::REPEAT | AnimationStatus::ALTERNATE, false, 0.75f},
                        Case{AnimationStatus::REPEAT, true, 0.25f}}) {
    UiNode node = UiNode::create();
    AnimationController a(std::make_unique<CurveCubic>(), 1'000'000);
    if (c.reverse) {
      a.play_reverse(0, node);
    } else {
      a.play_forward(0, node);
    }
    a.st |= c.extra;
    a.tick(1'250'000, node);
    EXPECT_FLOAT_EQ(a.last_t, c.want) << int(c.extra) << c.reverse;
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(subscribed(node));
  }
}

TEST(AnimationController, ZeroDurationEndsAtTheNextTick) {
  for (bool reverse : {false, true}) {
    UiNode node = UiNode::create();
    AnimationController a(std::make_unique<CurveCubic>(), 0);
    reverse ? a.play_reverse(5, node) : a.play_forward(5, node);
    // No time passed: 0 / 0 must not leave a NaN progress that runs for ever.
    a.tick(5, node);
    EXPECT_EQ(a.last_t, reverse ? 0.0f : 1.0f);
    EXPECT_FALSE(a.running());
    EXPECT_FALSE(subscribed(node));
  }
}

TEST(AnimationController, LerpColorFollowsTheEasedProgress) {
  UiNode node = UiNode::create();
  AnimationController a(std::make_unique<CurveCubic>(), 100);
  const Color from{10, 200, 0, 255};
  const Color to{250, 0, 255, 0};
  // Progress is set directly, without a start, because the colour depends only on `last_t` and the
  // curve.
  a.last_t = 0;
  EXPECT_EQ(a.lerp_color(from, to), from);
  a.last_t = 1;
  EXPECT_EQ(a.lerp_color(from, to), to);
  a.last_t = 0.5f;  // eased 0.125
  // Red is 0.875 * 10 + 0.125 * 250 = 40. Blue is 31.875 and alpha 223.125, so fractions are cut
  // off, not rounded.
  EXPECT_EQ(a.lerp_color(from, to), (Color{40, 175, 31, 223}));
  // An overshooting curve would leave [0, 255]: channels clamp rather than wrap.
  a.last_t = 0.75f;
  a.curve = std::make_unique<CurveOfEasingFunc>(EasingFunc{"overshoot", [](double t) { return t * 2.0; }});
  // The eased value is 1.5, so red would be -0.5 * 10 + 1.5 * 250 = 370 and green -100.
  EXPECT_EQ(a.lerp_color(from, to), (Color{255, 0, 255, 0}));
  a.curve = std::make_unique<CurveOfEasingFunc>(EasingFunc{"undershoot", [](double t) { return -t; }});
  // The eased value is -0.75, so red would be 17.5 - 187.5 = -170 and green 350.
  EXPECT_EQ(a.lerp_color(from, to), (Color{0, 255, 0, 255}));
}

}  // namespace
}  // namespace kgui
