#pragma once

// SpeedTracker: the recent timed positions of a scrolling finger, for the scroll steps while it moves and the
// velocity it leaves with, so that scroll containers can follow the finger and then go on with momentum.
//
//   PointF last = start;
//   if (auto delta = tracker.step(point, scale, last, ui_clock_now())) { ... pixel wheel by *delta ... }
//   PointF velocity = tracker.release();   // logical units per second over the last 100 ms of movement
//
// Steps are in device pixels, the velocity in logical units per second. Moves that come within 5 ms of the
// second-newest sample replace the newest, so bursts of events do not crowd out the history; at most 20
// samples are kept. Main thread only.

#include <cstdint>
#include <deque>
#include <optional>

#include "kgui/app/recognized_gesture.h"

namespace kgui {

class SpeedTracker {
 public:
  static constexpr size_t kMaxSamples = 20;
  static constexpr uint64_t kReplaceWithinUs = 5'000;
  static constexpr uint64_t kWindowUs = 100'000;

  // A move to `point` (logical): the delta from `last` in device pixels, or nothing when it is 1 pixel or less,
  // and then `last` stays where it was so that the next move's delta includes this one. Otherwise `last`
  // becomes `point` and the sample (point, now) is recorded.
  std::optional<PointF> step(PointF point, float scale, PointF& last, uint64_t now);
  // The velocity from the oldest sample within 100 ms of the newest to the newest; (0, 0) without samples or
  // time between them. Forgets the samples.
  PointF release();

  const std::deque<DragSample>& samples() const { return samples_; }

 private:
  std::deque<DragSample> samples_;
};

}  // namespace kgui
