/*
 * Turns a finger's points into scaled scroll steps and, on release, a velocity from the recorded
 * points.
 */
#include "kgui/ui/ui_physics/speed.h"

#include <cmath>

namespace kgui {

std::optional<PointF> SpeedTracker::step(PointF point, float scale, PointF& last, uint64_t now) {
  const PointF delta{(point.x - last.x) * scale, (point.y - last.y) * scale};
  if (std::hypot(delta.x, delta.y) <= 1.0f) return std::nullopt;
  last = point;
  samples_.record(point, now);
  return delta;
}

PointF SpeedTracker::release() {
  // Must come before the clear, which empties the ring.
  const PointF velocity = samples_.speed();
  samples_.clear();
  return velocity;
}

}  // namespace kgui
