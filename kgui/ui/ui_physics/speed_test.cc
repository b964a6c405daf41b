// The scroll speed of a finger: sample replacement, the 100 ms window, the sample cap and the pixel threshold.

#include "kgui/ui/ui_physics/speed.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

TEST(SpeedTracker, QuickMovesReplaceTheNewestSample) {
  SpeedTracker t;
  PointF last{0, 0};
  uint64_t now = 1'000'000;
  for (int i = 1; i <= 4; ++i, now += 2'000) ASSERT_TRUE(t.step({float(i) * 10, 0}, 1, last, now));
  // The first two are appended; the third comes 4 ms after the second-newest (the first) and replaces the
  // newest; the fourth comes 6 ms after it and is appended.
  ASSERT_EQ(t.samples().size(), 3u);
  EXPECT_EQ(t.samples()[1], (DragSample{{30, 0}, 1'004'000}));
  EXPECT_EQ(t.samples()[2], (DragSample{{40, 0}, 1'006'000}));
  // A clock that reads earlier than the second-newest sample counts as no time at all.
  ASSERT_TRUE(t.step({50, 0}, 1, last, 1'000'000));
  EXPECT_EQ(t.samples().size(), 3u);
  EXPECT_EQ(t.samples()[2].position, (PointF{50, 0}));
}

TEST(SpeedTracker, VelocityOverTheLastHundredMillisecondsOfMovement) {
  SpeedTracker t;
  PointF last{0, 0};
  // 30 moves 10 ms apart, 5 units each: only the last 20 are kept.
  for (int i = 1; i <= 30; ++i) ASSERT_TRUE(t.step({float(i) * 5, 0}, 1, last, uint64_t(i) * 10'000));
  EXPECT_EQ(t.samples().size(), SpeedTracker::kMaxSamples);
  EXPECT_EQ(t.samples().front().position, (PointF{55, 0}));
  // The finger rests 200 ms before lifting: the window still ends at the newest sample (100 ms, 50 units).
  const PointF v = t.release();
  EXPECT_FLOAT_EQ(v.x, 500);
  EXPECT_FLOAT_EQ(v.y, 0);
  EXPECT_TRUE(t.samples().empty());

  EXPECT_EQ(t.release(), (PointF{0, 0}));
  ASSERT_TRUE(t.step({100, 100}, 1, last, 5'000'000));
  EXPECT_EQ(t.release(), (PointF{0, 0}));  // one sample: no time to divide by
}

TEST(SpeedTracker, OneDevicePixelIsNoMove) {
  SpeedTracker t;
  PointF last{10, 10};
  EXPECT_FALSE(t.step({10.5f, 10}, 2, last, 1'000));
  EXPECT_EQ(last, (PointF{10, 10}));
  EXPECT_TRUE(t.samples().empty());
  // The next move's delta includes the one that was too small.
  std::optional<PointF> delta = t.step({11, 10}, 2, last, 2'000);
  ASSERT_TRUE(delta);
  EXPECT_FLOAT_EQ(delta->x, 2);
  EXPECT_EQ(last, (PointF{11, 10}));
}

}  // namespace
}  // namespace kgui
