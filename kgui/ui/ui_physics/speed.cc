#include "kgui/ui/ui_physics/speed.h"

#include <cmath>

namespace kgui {

std::optional<PointF> SpeedTracker::step(PointF point, float scale, PointF& last, uint64_t now) {
  const PointF delta{(point.x - last.x) * scale, (point.y - last.y) * scale};
  if (std::hypot(delta.x, delta.y) <= 1.0f) return std::nullopt;
  last = point;
  if (samples_.size() >= 2) {
    const uint64_t second_newest = samples_[samples_.size() - 2].time_us;
    const uint64_t since = now > second_newest ? now - second_newest : 0;
    if (since < kReplaceWithinUs) {
      samples_.back() = {point, now};
      return delta;
    }
  }
  if (samples_.size() >= kMaxSamples) samples_.pop_front();
  samples_.push_back({point, now});
  return delta;
}

PointF SpeedTracker::release() {
  PointF velocity;
  if (!samples_.empty()) {
    const DragSample& newest = samples_.back();
    const uint64_t start = newest.time_us > kWindowUs ? newest.time_us - kWindowUs : 0;
    const DragSample* first = &newest;
    for (const DragSample& s : samples_) {
      if (s.time_us >= start) {
        first = &s;
        break;
      }
    }
    const float dt = static_cast<float>(newest.time_us - first->time_us) / 1'000'000.0f;
    if (dt > 0) {
      velocity = {(newest.position.x - first->position.x) / dt, (newest.position.y - first->position.y) / dt};
    }
  }
  samples_.clear();
  return velocity;
}

}  // namespace kgui
