/*
 * Keeps the fingers in order of arrival and turns their touches into pinch steps. The second
 * finger down fixes `base_distance`, moves are then measured against it, and the first finger to
 * lift ends the pinch. Only the two oldest fingers set the scale, while the centre averages all
 * that are down.
 */
#include "kgui/app/gestures/pinch_recognizer.h"

#include <algorithm>
#include <cmath>

namespace kgui {
namespace {

float finger_distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

PointF PinchRecognizer::centre() const {
  if (fingers.empty()) return {};
  PointF sum;
  for (const Finger& f : fingers) sum = {sum.x + f.point.x, sum.y + f.point.y};
  const float n = static_cast<float>(fingers.size());
  return {sum.x / n, sum.y / n};
}

std::optional<PinchEv> PinchRecognizer::feed(uint64_t finger, TouchPhase phase, PointF point) {
  switch (phase) {
    case TouchPhase::Started: {
      // A repeated Started for a known finger adds no second entry, so one finger can't count as
      // two.
      if (std::none_of(fingers.begin(), fingers.end(), [&](const Finger& f) { return f.id == finger; })) {
        fingers.push_back({finger, point});
      }
      if (active || fingers.size() < 2) return std::nullopt;
      active = true;
      base_distance = finger_distance(fingers[0].point, fingers[1].point);
      return PinchEv{PinchEv::Kind::Start, 1, centre()};
    }
    case TouchPhase::Moved: {
      auto it = std::find_if(fingers.begin(), fingers.end(), [&](const Finger& f) { return f.id == finger; });
      if (it != fingers.end()) it->point = point;
      if (!active) return std::nullopt;
      float scale = 1;
      if (base_distance > 0) {
        scale = fingers.size() < 2 ? 0 : finger_distance(fingers[0].point, fingers[1].point) / base_distance;
      }
      return PinchEv{PinchEv::Kind::Update, scale, centre()};
    }
    case TouchPhase::Ended:
    case TouchPhase::Cancelled: {
      // Removed before centre() runs, so the closing step has the centre of the fingers still
      // down: with (0, 0) lifted and (100, 0) left it is (100, 0).
      std::erase_if(fingers, [&](const Finger& f) { return f.id == finger; });
      if (!active) return std::nullopt;
      active = false;
      return PinchEv{phase == TouchPhase::Ended ? PinchEv::Kind::End : PinchEv::Kind::Cancelled, 1, centre()};
    }
  }
  return std::nullopt;
}

}  // namespace kgui
