/*
 * Turns finger deltas into a scroll position plus its overscroll, and carries the shown position
 * on over later frames. Drag moves share one routine that also feeds the speed samples, and the
 * release reads those samples to choose between a spring back, a fling and neither. Each frame
 * then advances one motion, tried in the order bounce, fling, wheel smoothing, drag smoothing, and
 * reports whether it needs another frame.
 */
#include "kgui/ui/ui_physics/scroll_momentum.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kgui {
namespace {

constexpr float kFlingThreshold = 250;  // px/s
constexpr float kDeceleration = 500;    // px/s^2
constexpr float kBand = 40;             // rubber band: s shows as s * 40 / (40 + |s|)
constexpr float kMaxBounceDt = 1.0f / 30.0f;
constexpr float kMaxSmoothDt = 0.1f;
constexpr float kSnap = 0.3f;

// The times are unsigned, so an earlier `to` would wrap to a huge gap; it counts as 0 instead.
float seconds(uint64_t from, uint64_t to) { return to > from ? static_cast<float>(to - from) / 1e6f : 0.0f; }

// The damped stretch stays below 40 px however far the finger pulls: an input of 100 shows as 100
// * 40 / 140 = 28.6. `copysign` keeps the side it is on.
float shown_position(float scroll_pos, float stretch) {
  const float a = std::abs(stretch);
  return std::copysign(a * kBand / (kBand + a), stretch) + scroll_pos;
}

// One critically damped spring step of `pos` towards `target`; returns the new position.
float spring_step(float pos, float target, float& velocity, float omega, float dt) {
  const float x = omega * dt;
  const float k = 1.0f / (1.0f + x + 0.48f * x * x + 0.0083f * x * x * x);
  const float change = pos - target;
  const float temp = (velocity + omega * change) * dt;
  velocity = (velocity - omega * temp) * k;
  float next = target + (change + temp) * k;
  // Both comparisons agree when the step has landed on or passed the target, so the spring never
  // overshoots; a NaN also ends at the target.
  if (std::isnan(next) || (target > pos) == (next > target)) {
    next = target;
    velocity = 0;
  }
  return next;
}

// The smoothing steps of the wheel and the drag: dt since the last step capped at 0.1 s, the spring towards
// the target, a snap within 0.3 px, which ends the smoothing when `input_done`. True while it goes on.
bool smooth_step(float& pos, uint64_t now, uint64_t& last_step, float target, float& velocity, float omega,
                 bool input_done, bool& active) {
  const float dt = std::min(seconds(last_step, now), kMaxSmoothDt);
  // `last_step` stays as it was, so a clock that has not advanced loses no time.
  if (dt <= 0) return true;
  last_step = now;
  pos = spring_step(pos, target, velocity, omega, dt);
  if (std::abs(target - pos) < kSnap) {
    pos = target;
    velocity = 0;
    if (input_done) {
      active = false;
      return false;
    }
  }
  return true;
}

}  // namespace

void ScrollMomentum::start_drag(float position, uint64_t now) {
  drag_tracker.clear();
  inertia = {};
  wheel = {};
  drag = {};
  stretch_input = 0;
  leftover = 0;
  stretch_v = 0;
  dragging = true;
  bouncing = false;
  // The range is not known here, so only the lower end is enforced; the first move clamps the
  // upper one.
  scroll_pos = std::max(position, 0.0f);
  bounce_last_tick = now;
}

float ScrollMomentum::apply_drag(uint64_t now, float range, float delta) {
  range = std::max(range, 0.0f);
  // The range may have shrunk since the last move, so the old position is clamped before the delta
  // applies.
  const float p = std::clamp(scroll_pos, 0.0f, range);
  if (range == 0) {
    scroll_pos = 0;
    stretch_input = 0;
    leftover = overflow == Overflow::PassThrough ? delta : 0;
  } else if (overflow == Overflow::Bounce) {
    // The overscroll sits beyond the end it stretches, so one line covers reducing it, growing it and
    // crossing back into the range.
    const float wanted = p + stretch_input - delta;
    scroll_pos = std::clamp(wanted, 0.0f, range);
    // With a position of 0, a stretch of -100 and a delta of -150, `wanted` is 50: the position
    // becomes 50 and the stretch 0.
    stretch_input = wanted - scroll_pos;
  } else {
    scroll_pos = std::clamp(p - delta, 0.0f, range);
    // From 10, a delta of 30 reaches 0 after using 10, which leaves 20 for the parent.
    leftover = delta - (p - scroll_pos);
  }
  const float shown = shown_position(scroll_pos, stretch_input);
  // The samples hold the damped position, so a release in the overscroll starts the bounce at the
  // speed the view really had.
  drag_tracker.record(shown, now);
  return shown;
}

bool ScrollMomentum::drag_to(float& pos, uint64_t now, float range, float delta) {
  const float shown = apply_drag(now, range, delta);
  const bool changed = shown != pos;
  pos = shown;
  return changed;
}

void ScrollMomentum::drag_to_smoothed(uint64_t now, float range, float delta) {
  drag.target = apply_drag(now, range, delta);
  // Later moves only shift the target; resetting the velocity on each of them would make the
  // motion stutter.
  if (!drag.active) {
    drag.velocity = 0;
    drag.last_step = now;
    drag.active = true;
  }
  wheel.active = false;
}

float ScrollMomentum::release(float range, uint64_t now) {
  dragging = false;
  // The speed has to be read before the samples are cleared.
  const float v = drag_tracker.speed();
  drag_tracker.clear();
  scroll_pos = std::clamp(scroll_pos, 0.0f, std::max(range, 0.0f));
  if (stretch_input != 0 && overflow == Overflow::Bounce) {
    bouncing = true;
    stretch_v = v;
    bounce_last_tick = now;
    drag.active = false;
    return 0;
  }
  // The samples are positions; the fling moves the position against its speed, so it takes the finger's
  // direction (the opposite sign) to carry the drag on rather than turn it round.
  inertia.start = now;
  inertia.speed = std::abs(v) < kFlingThreshold ? 0.0f : -v;
  // A fling replaces the smoothing. Without one, smoothing stays active and settles on its last
  // target.
  if (inertia.speed != 0) drag.active = false;
  return inertia.speed;
}

bool ScrollMomentum::step(float& pos, uint64_t now, float range) {
  range = std::max(range, 0.0f);
  if (bouncing) {
    const float target = scroll_pos;
    const float x = pos - target;
    if (std::abs(x) >= 0.5f) {
      // The spring is stiff, so one long step after a stalled frame would throw the view far past
      // the end.
      const float dt = std::min(seconds(bounce_last_tick, now), kMaxBounceDt);
      bounce_last_tick = now;
      stretch_v += (-6.0f * stretch_v - 1200.0f * x) * dt;
      pos += stretch_v * dt;
      // The damping is too weak to prevent swinging, so the bounce ends as soon as the position
      // reaches or crosses its target.
      if ((pos - target > 0) == (x > 0) && pos != target) {
        stretch_input = pos < 0 ? pos : pos > range ? pos - range : 0.0f;
        return true;
      }
    }
    pos = target;
    stretch_input = 0;
    bouncing = false;
    return false;
  }
  if (inertia.speed != 0) {
    const float dt = seconds(inertia.start, now);
    inertia.start = now;
    const float old = inertia.speed;
    // The last frame counts only the time until the speed reaches 0; without this limit the fling
    // would travel too far.
    const float t = std::min(std::abs(old) / kDeceleration, dt);
    const float speed = std::copysign(std::max(std::abs(old) - kDeceleration * t, 0.0f), old);
    // The mean of the old and new speed gives the exact distance under constant deceleration,
    // whatever the frame rate.
    const float moved = pos - (speed + old) * 0.5f * t;
    pos = std::clamp(moved, 0.0f, range);
    scroll_pos = pos;
    // A clamp that took off more than 0.1 px means the fling hit an end.
    if (std::abs(moved - pos) > 0.1f || speed == 0) {
      inertia = {};
      return false;
    }
    inertia.speed = speed;
    return true;
  }
  if (wheel.active) {
    // Input counts as over 400 ms after the start, or after two event intervals when the interval
    // is known. The spring then stiffens from 33.3 to 100 per second and may finish.
    const bool stopped = now > wheel.start + 400'000 || (wheel.interval != 0 && now > wheel.start + 2 * wheel.interval);
    const float omega = 2.0f / (stopped ? 0.02f : 0.06f);
    return smooth_step(pos, now, wheel.last_step, std::clamp(wheel.target, 0.0f, range), wheel.velocity, omega, stopped,
                       wheel.active);
  }
  if (drag.active) {
    // The target is a shown position, which may lie up to the 40 px band outside the range.
    return smooth_step(pos, now, drag.last_step, std::clamp(drag.target, -kBand, range + kBand), drag.velocity, 40.0f,
                       !dragging, drag.active);
  }
  return false;
}

std::string ScrollMomentum::debug() const {
  return fmt::format(
      "ScrollMomentum {{ overflow: {}, scroll_pos: {}, stretch_input: {}, leftover: {}, dragging: {}, bouncing: {}, "
      "inertia: {}, wheel: {}, drag: {} }}",
      overflow == Overflow::Bounce ? "Bounce" : "PassThrough", scroll_pos, stretch_input, leftover, dragging, bouncing,
      inertia.speed, wheel.active, drag.active);
}

bool ScrollMomentum2D::drag_to(float& pos_x, float& pos_y, uint64_t now, float range_x, float range_y, float dx,
                               float dy) {
  // Both calls run before the results are combined; putting them inside the `||` would skip y
  // whenever x changed.
  const bool changed_x = x.drag_to(pos_x, now, range_x, dx);
  const bool changed_y = y.drag_to(pos_y, now, range_y, dy);
  return changed_x || changed_y;
}

}  // namespace kgui
