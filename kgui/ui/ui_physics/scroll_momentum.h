#pragma once

// ScrollMomentum: the scrolling physics of one axis: a drag with rubber-band overscroll, the release speed from
// recent samples, a fling with constant deceleration, a spring that brings an overscrolled view back, and the
// smoothing of wheel and drag input. ScrollMomentum2D pairs two for panning.
//
//   m.start_drag(scroll_pos, now);
//   m.drag_to(shown, now, range, finger_delta);        // on each move; `shown` may overscroll with Bounce
//   m.release(range, now);                             // bounce, fling or settle
//   while (m.moving()) m.step(shown, frame_time, range);  // from the widget's animation frames
//
// Positions are logical pixels along the axis, 0 to `range` (content length minus viewport length); times are
// UI-clock microseconds, passed in by the caller. A drag delta is the finger's movement: a positive delta moves
// the position towards 0. The fling speed (`inertia.speed`) is kept in the same units as the delta, so the
// position moves against it; the bounce velocity (`stretch_v`) is the position's own.
//
// The caller owns the shown position; the record keeps the position inside the range (`scroll_pos`) and the
// overscroll beyond it (`stretch_input`). The scroll box writes the wheel record and the inertia directly.

#include <cstdint>
#include <string>

#include "kgui/ui/ui_physics/speed.h"

namespace kgui {

struct ScrollInertia {
  uint64_t start = 0;
  float speed = 0;  // pixels per second in drag-delta units
};

struct WheelSmooth {
  uint64_t start = 0;     // the wheel gesture's start
  uint64_t interval = 0;  // between wheel events; 0 while unknown
  uint64_t last_step = 0;
  float target = 0;
  float velocity = 0;
  bool active = false;
};

struct DragSmooth {
  uint64_t last_step = 0;
  float target = 0;
  float velocity = 0;
  bool active = false;
};

class ScrollMomentum {
 public:
  enum class Overflow : uint8_t { PassThrough = 0, Bounce = 1 };

  explicit ScrollMomentum(Overflow overflow = Overflow::PassThrough) : overflow(overflow) {}

  void start_drag(float position, uint64_t now);
  // Moves by `delta` and writes the shown position to `pos`; true when it changed.
  bool drag_to(float& pos, uint64_t now, float range, float delta);
  // Moves by `delta` and makes the shown position the drag smoothing's target, which `step` follows.
  void drag_to_smoothed(uint64_t now, float range, float delta);
  // Ends the drag; returns the fling speed (0 when the view springs back or settles).
  float release(float range, uint64_t now);
  // One animation frame; true while the motion goes on.
  bool step(float& pos, uint64_t now, float range);
  // Bouncing, flinging or smoothing: the owner wants animation frames.
  bool moving() const { return bouncing || inertia.speed != 0 || wheel.active || drag.active; }
  std::string debug() const;

  Overflow overflow;
  SpeedSamples<float> drag_tracker;
  ScrollInertia inertia;
  float scroll_pos = 0;
  float stretch_input = 0;  // < 0 before the start, > 0 past the end
  float leftover = 0;       // PassThrough: the part of the last delta not consumed, for the parent
  bool dragging = false;
  bool bouncing = false;
  float stretch_v = 0;
  uint64_t bounce_last_tick = 0;
  WheelSmooth wheel;
  DragSmooth drag;

 private:
  // Applies `delta` and returns the shown position.
  float apply_drag(uint64_t now, float range, float delta);
};

struct ScrollMomentum2D {
  ScrollMomentum x;
  ScrollMomentum y;

  // Drags x, then y; true when either shown position changed.
  bool drag_to(float& pos_x, float& pos_y, uint64_t now, float range_x, float range_y, float dx, float dy);
};

}  // namespace kgui
