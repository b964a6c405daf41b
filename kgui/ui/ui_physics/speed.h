#pragma once

// The speed of a moving position, from its recent timed samples. One ring serves both the scroll physics (a
// scroll position along one axis) and the touch recogniser (a finger's point).
//
// SpeedSamples<P>: timed positions, oldest first. A sample less than 5 ms after the second-newest replaces the
// newest, so bursts of events do not crowd out the history; at most 20 are kept. `speed()` is the change per
// second from the oldest sample at most 100 ms before the newest to the newest.
//
//   SpeedSamples<float> ring;
//   ring.record(pos, now);               // on every move
//   float v = ring.speed();              // at the release
//
// SpeedTracker: a scrolling finger on top of the ring: the scroll steps while it moves and the velocity it
// leaves with, so that scroll containers can follow the finger and then go on with momentum.
//
//   PointF last = start;
//   if (auto delta = tracker.step(point, scale, last, ui_clock_now())) { ... pixel wheel by *delta ... }
//   PointF velocity = tracker.release();   // logical units per second over the last 100 ms of movement
//
// Steps are in device pixels, the velocity in logical units per second. Main thread only.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <type_traits>

#include "kgui/app_event/recognized_gesture.h"

namespace kgui {

template <class P>
class SpeedSamples {
 public:
  static_assert(std::is_same_v<P, float> || std::is_same_v<P, PointF>);
  struct Sample {
    P pos{};
    uint64_t time = 0;  // µs
    friend bool operator==(const Sample&, const Sample&) = default;
  };
  static constexpr size_t kMaxSamples = 20;
  static constexpr uint64_t kReplaceWithinUs = 5'000;
  static constexpr uint64_t kWindowUs = 100'000;

  // A clock that reads earlier than the second-newest sample counts as no time since it.
  void record(P pos, uint64_t now) {
    const size_t n = samples.size();
    if (n >= 2 && now < samples[n - 2].time + kReplaceWithinUs) {
      samples.back() = Sample{pos, now};
      return;
    }
    if (n >= kMaxSamples) samples.pop_front();
    samples.push_back(Sample{pos, now});
  }

  // Zero without two samples apart in time within the window.
  P speed() const {
    if (samples.size() < 2) return P{};
    const Sample& last = samples.back();
    const uint64_t from = last.time > kWindowUs ? last.time - kWindowUs : 0;
    const Sample& first =
        *std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.time >= from; });
    if (last.time <= first.time) return P{};
    const float dt = static_cast<float>(last.time - first.time) / 1e6f;
    if constexpr (std::is_same_v<P, float>) {
      return (last.pos - first.pos) / dt;
    } else {
      return PointF{(last.pos.x - first.pos.x) / dt, (last.pos.y - first.pos.y) / dt};
    }
  }

  void clear() { samples.clear(); }

  std::deque<Sample> samples;
};

class SpeedTracker {
 public:
  // A move to `point` (logical): the delta from `last` in device pixels, or nothing when it is 1 pixel or less,
  // and then `last` stays where it was so that the next move's delta includes this one. Otherwise `last`
  // becomes `point` and the sample (point, now) is recorded.
  std::optional<PointF> step(PointF point, float scale, PointF& last, uint64_t now);
  // The ring's speed; forgets the samples.
  PointF release();

  const SpeedSamples<PointF>& samples() const { return samples_; }

 private:
  SpeedSamples<PointF> samples_;
};

}  // namespace kgui
