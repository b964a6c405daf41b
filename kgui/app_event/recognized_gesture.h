#pragma once

// RecognizedGesture: what a gesture recogniser hands to a window (AppEvent 19 and 20): the gesture kind, the
// device that made it and where it happened, in logical units from the content area's top-left corner.

#include <cstdint>
#include <variant>
#include <vector>

namespace kgui {

// A finger's phase in a raw touch event.
enum class TouchPhase : uint8_t { Started = 0, Moved = 1, Ended = 2, Cancelled = 3 };

struct PointF {
  float x = 0;
  float y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

// One sample of a raw drag: where the pointer was and when (UI clock, µs).
struct DragSample {
  PointF position;
  uint64_t time_us = 0;
  friend bool operator==(const DragSample&, const DragSample&) = default;
};

namespace gesture {
struct MouseButton {
  uint8_t state = 0;
  uint16_t button_kind = 0;
  uint16_t code = 0;
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};
struct RawTap {
  uint16_t tap_idx = 0;
  PointF pos;
  friend bool operator==(const RawTap&, const RawTap&) = default;
};
// A drag's samples so far; a touch drag that starts only once the finger leaves the tap radius may have none.
struct RawDragStart {
  std::vector<DragSample> samples;
  friend bool operator==(const RawDragStart&, const RawDragStart&) = default;
};
struct RawDrag {
  std::vector<DragSample> samples;
  friend bool operator==(const RawDrag&, const RawDrag&) = default;
};
// Where the drag ended: the cursor at the release, the finger where it lifted.
struct RawDragEnd {
  PointF pos;
  friend bool operator==(const RawDragEnd&, const RawDragEnd&) = default;
};
// The six positioned kinds differ only in their tag.
template <int Tag>
struct Positioned {
  PointF pos;
  friend bool operator==(const Positioned&, const Positioned&) = default;
};
using Tap = Positioned<5>;
using SingleTap = Positioned<6>;
using DoubleTap = Positioned<7>;
using LongTap = Positioned<8>;
using LongTapEnd = Positioned<9>;
}  // namespace gesture

// The ten gesture kinds; the variant index is the kind's u16 tag. Copying copies drag sample lists deeply.
using GestureKind =
    std::variant<gesture::MouseButton, gesture::RawTap, gesture::RawDragStart, gesture::RawDrag, gesture::RawDragEnd,
                 gesture::Tap, gesture::SingleTap, gesture::DoubleTap, gesture::LongTap, gesture::LongTapEnd>;

struct RecognizedGesture {
  GestureKind ty;
  uint8_t device_id = 0;
  uint8_t device_ty = 0;  // 0 mouse, 1 touchpad, 2 touch (kTouchDevice)
  PointF position;
};

// The `device_ty` of a gesture made on a touch screen.
inline constexpr uint8_t kTouchDevice = 2;

// The first and the last point of a drag start: its samples' ends, or where the drag started (the gesture's
// `position`) when it carries none.
inline PointF drag_first_point(const gesture::RawDragStart& start, const RecognizedGesture& g) {
  return start.samples.empty() ? g.position : start.samples.front().position;
}
inline PointF drag_last_point(const gesture::RawDragStart& start, const RecognizedGesture& g) {
  return start.samples.empty() ? g.position : start.samples.back().position;
}

}  // namespace kgui
