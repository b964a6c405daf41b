// The speed ring (sample replacement, the 100 ms window, the sample cap) along one axis and for a finger, and
// the finger's pixel threshold.

#include "kgui/ui/ui_physics/speed.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

using Sample = SpeedSamples<PointF>::Sample;

TEST(SpeedSamples, MergesCloseSamplesAndKeepsTheLastTwenty) {
  SpeedSamples<float> close;
  for (uint64_t ms : {0, 3, 4}) close.record(static_cast<float>(ms), ms * 1000);
  ASSERT_EQ(close.samples.size(), 2u);
  EXPECT_EQ(close.samples[0].time, 0u);
  EXPECT_EQ(close.samples[1].time, 4'000u);

  SpeedSamples<float> many;
  for (uint64_t i = 0; i < 25; ++i) many.record(static_cast<float>(i), i * 10'000);
  ASSERT_EQ(many.samples.size(), 20u);
  EXPECT_EQ(many.samples.front().time, 50'000u);
  EXPECT_EQ(many.samples.back().time, 240'000u);
}

TEST(SpeedSamples, SpeedOverTheLastHundredMillisecondsBeforeTheNewest) {
  SpeedSamples<float> s;
  EXPECT_EQ(s.speed(), 0);
  s.record(7, 1'000'000);
  EXPECT_EQ(s.speed(), 0);  // one sample
  // 1 px per ms for 300 ms, then a rest: only the last 100 ms up to the newest sample count.
  SpeedSamples<float> moving;
  for (uint64_t ms = 0; ms <= 300; ms += 10) moving.record(static_cast<float>(ms), 1'000'000 + ms * 1000);
  moving.record(400, 1'000'000 + 310'000);  // a jump of 90 px in 10 ms
  EXPECT_FLOAT_EQ(moving.speed(), (400.0f - 210.0f) / 0.1f);
}

TEST(SpeedTracker, QuickMovesReplaceTheNewestSample) {
  SpeedTracker t;
  PointF last{0, 0};
  uint64_t now = 1'000'000;
  for (int i = 1; i <= 4; ++i, now += 2'000) ASSERT_TRUE(t.step({float(i) * 10, 0}, 1, last, now));
  // The first two are appended; the third comes 4 ms after the second-newest (the first) and replaces the
  // newest; the fourth comes 6 ms after it and is appended.
  ASSERT_EQ(t.samples().samples.size(), 3u);
  EXPECT_EQ(t.samples().samples[1], (Sample{{30, 0}, 1'004'000}));
  EXPECT_EQ(t.samples().samples[2], (Sample{{40, 0}, 1'006'000}));
  // A clock that reads earlier than the second-newest sample counts as no time at all.
  ASSERT_TRUE(t.step({50, 0}, 1, last, 1'000'000));
  EXPECT_EQ(t.samples().samples.size(), 3u);
  EXPECT_EQ(t.samples().samples[2].pos, (PointF{50, 0}));
}

TEST(SpeedTracker, VelocityOverTheLastHundredMillisecondsOfMovement) {
  SpeedTracker t;
  PointF last{0, 0};
  // 30 moves 10 ms apart, 5 units each: only the last 20 are kept.
  for (int i = 1; i <= 30; ++i) ASSERT_TRUE(t.step({float(i) * 5, 0}, 1, last, uint64_t(i) * 10'000));
  EXPECT_EQ(t.samples().samples.size(), SpeedSamples<PointF>::kMaxSamples);
  EXPECT_EQ(t.samples().samples.front().pos, (PointF{55, 0}));
  // The finger rests 200 ms before lifting: the window still ends at the newest sample (100 ms, 50 units).
  const PointF v = t.release();
  EXPECT_FLOAT_EQ(v.x, 500);
  EXPECT_FLOAT_EQ(v.y, 0);
  EXPECT_TRUE(t.samples().samples.empty());

  EXPECT_EQ(t.release(), (PointF{0, 0}));
  ASSERT_TRUE(t.step({100, 100}, 1, last, 5'000'000));
  EXPECT_EQ(t.release(), (PointF{0, 0}));  // one sample: no time to divide by
}

TEST(SpeedTracker, OneDevicePixelIsNoMove) {
  SpeedTracker t;
  PointF last{10, 10};
  EXPECT_FALSE(t.step({10.5f, 10}, 2, last, 1'000));
  EXPECT_EQ(last, (PointF{10, 10}));
  EXPECT_TRUE(t.samples().samples.empty());
  // The next move's delta includes the one that was too small.
  std::optional<PointF> delta = t.step({11, 10}, 2, last, 2'000);
  ASSERT_TRUE(delta);
  EXPECT_FLOAT_EQ(delta->x, 2);
  EXPECT_EQ(last, (PointF{11, 10}));
}

}  // namespace
}  // namespace kgui
