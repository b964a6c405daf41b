#pragma once

// PinchRecognizer: two fingers' distance as a zoom scale, from the moment the second finger lands.
//
//   PinchRecognizer p;
//   p.feed(1, TouchPhase::Started, {0, 0});     // nothing: one finger
//   p.feed(2, TouchPhase::Started, {100, 0});   // Start at the centre (50, 0)
//   p.feed(2, TouchPhase::Moved, {200, 0});     // Update, scale 2
//
// The scale is the first two fingers' distance over their distance at the start; a start distance that is not
// above 0 (both fingers on one point) gives scale 1, never an infinite one. Main thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"

namespace kgui {

struct PinchEv {
  enum class Kind : uint8_t { Start, Update, End, Cancelled };
  Kind kind = Kind::Start;
  float scale = 1;  // Update only
  PointF centre;
  friend bool operator==(const PinchEv&, const PinchEv&) = default;
};

class PinchRecognizer {
 public:
  std::optional<PinchEv> feed(uint64_t finger, TouchPhase phase, PointF point);

  struct Finger {
    uint64_t id = 0;
    PointF point;
  };
  // In order of arrival.
  std::vector<Finger> fingers;
  float base_distance = 0;
  bool active = false;

 private:
  PointF centre() const;
};

}  // namespace kgui
