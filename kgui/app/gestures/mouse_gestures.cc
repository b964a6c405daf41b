/*
 * Turns one window's button presses and releases into gesture records and posts them as app
 * events. A primary press opens a tap candidate and arms a long press; its release then decides
 * between the end of a long press, a tap and no tap, and closes a running drag. Delayed outcomes
 * need both a timeout in the UI timer and a key in the caller's PointerPressMap, so removing the
 * key cancels them. Times are in microseconds, the settings in `tap_cfg` in milliseconds.
 */
#include "kgui/app/gestures/mouse_gestures.h"

#include <algorithm>
#include <cmath>

#include "kgui/app_event/post_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr uint64_t kSingleTapSource = 0;
constexpr uint64_t kLongPressSource = 1;
constexpr MouseButtonKind kPrimary{0, 0};

// Press keys name a gesture by what it is and where: the device id takes no part.
bool same_key(uint64_t source_a, const RecognizedGesture& a, uint64_t source_b, const RecognizedGesture& b) {
  return source_a == source_b && a.ty == b.ty && a.device_ty == b.device_ty && a.position == b.position;
}

PointF midpoint(PointF a, PointF b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

}  // namespace

float distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The device id is 0 for gestures posted through here; long_press_now builds its own record to
// keep the id of the key.
void post_gesture(WindowId window, GestureKind ty, PointF position, uint8_t device_ty) {
  post_app_event(ev::WindowGesture{window, RecognizedGesture{std::move(ty), 0, device_ty, position}});
}

void PointerPressMap::schedule(WindowId window, uint32_t delay_ms, Key key) {
  // A set: an equal key already pending stays the one entry, and either timeout finds it.
  const bool present =
      std::ranges::any_of(keys_, [&](const Key& k) { return same_key(k.source, k.gesture, key.source, key.gesture); });
  if (!present) keys_.push_back(key);
  // Widened to 64 bits before multiplying, so a large delay cannot wrap: 300 ms becomes 300,000
  // us.
  UiTimer::global().push_due(ui_clock_now() + uint64_t{delay_ms} * 1000,
                             ev::PressTimeout{window, key.source, std::move(key.gesture)});
}

bool PointerPressMap::remove(uint64_t source, const RecognizedGesture& gesture) {
  auto it = std::find_if(keys_.begin(), keys_.end(),
                         [&](const Key& k) { return same_key(k.source, k.gesture, source, gesture); });
  if (it == keys_.end()) return false;
  keys_.erase(it);
  return true;
}

void PointerPressMap::remove_source(uint64_t source) {
  std::erase_if(keys_, [&](const Key& k) { return k.source == source; });
}

PressedButton* MouseGestures::pressed(MouseButtonKind button) {
  auto it = std::find_if(pressed_buttons.begin(), pressed_buttons.end(),
                         [&](const PressedButton& p) { return p.button == button; });
  return it == pressed_buttons.end() ? nullptr : &*it;
}

void MouseGestures::on_button(WindowId window, PointerPressMap& presses, uint8_t device_ty, bool is_pressed,
                              MouseButtonKind button, uint64_t time_us) {
  if (is_pressed) {
    on_press(window, presses, device_ty, button, time_us);
  } else {
    on_release(window, presses, device_ty, button, time_us);
  }
}

void MouseGestures::on_press(WindowId window, PointerPressMap& presses, uint8_t device_ty, MouseButtonKind button,
                             uint64_t time) {
  mouse_flags &= ~kMouseReleaseSuppressed;
  // Any new press cancels a pending single-tap confirmation.
  presses.remove_source(kSingleTapSource);
  if (button == kPrimary) {
    if (pressed_buttons.empty() && !(mouse_flags & kMouseTapCandidate)) {
      mouse_flags |= kMouseTapCandidate;
      drag_samples.push_back({cursor_pos, time});
      // `last_press_time` is the release time of the last tap, so the multi-tap window runs from
      // that release. With the default 500 ms, after a release at 1,000,000 us a press at
      // 1,499,999 continues the count and one at 1,500,000 restarts it.
      if (distance(last_press_pos, cursor_pos) > tap_cfg.tap_distance ||
          time >= last_press_time + uint64_t{tap_cfg.multi_tap_ms} * 1000) {
        last_press_pos = cursor_pos;
        tap_count = 0;
      }
      primary_long_pressed = false;
      PointerPressMap::Key key{kLongPressSource,
                               RecognizedGesture{gesture::LongTap{cursor_pos}, 0, device_ty, cursor_pos}};
      // An older long press loses its key, so its timeout cannot act on this press.
      if (pending_long_press) presses.remove(pending_long_press->source, pending_long_press->gesture);
      pending_long_press = key;
      presses.schedule(window, tap_cfg.long_press_ms, std::move(key));
    } else {
      // A second button, or a press without a release: no tap.
      mouse_flags &= ~kMouseTapCandidate;
    }
  }
  post_gesture(window, gesture::MouseButton{0, button.kind, button.code}, cursor_pos, device_ty);
  if (PressedButton* p = pressed(button)) {
    *p = {button, time, cursor_pos};
  } else {
    pressed_buttons.push_back({button, time, cursor_pos});
  }
}

void MouseGestures::on_release(WindowId window, PointerPressMap& presses, uint8_t device_ty, MouseButtonKind button,
                               uint64_t time) {
  auto finish = [&] {
    mouse_flags &= ~kMouseTapCandidate;
    drag_samples.clear();
    // The count is kept when this release has just stored its time as a tap; otherwise the series
    // ends here.
    if (last_press_time != time) tap_count = 0;
  };
  PressedButton* entry = pressed(button);
  std::optional<PressedButton> press;
  if (entry) {
    press = *entry;
    // Erased before the early returns, so even a suppressed release leaves the button recorded as
    // up.
    pressed_buttons.erase(pressed_buttons.begin() + (entry - pressed_buttons.data()));
  }
  if (mouse_flags & kMouseReleaseSuppressed) return finish();
  if (press) {
    post_gesture(window, gesture::MouseButton{1, button.kind, button.code}, press->position, device_ty);
  } else {
    KLOG_ERROR("kgui::app::gesture_recognizer", "Unexpected mouse release ev that has not press ev inserted");
  }
  if (!(button == kPrimary) || !press) return finish();
  const PointF pp = press->position;
  if (pending_long_press) {
    presses.remove(pending_long_press->source, pending_long_press->gesture);
    pending_long_press.reset();
  }
  // The press already became a long press in take_long_press, so its release ends that instead of
  // counting as a tap.
  if (primary_long_pressed) {
    primary_long_pressed = false;
    post_gesture(window, gesture::LongTapEnd{cursor_pos}, pp, device_ty);
    mouse_flags &= ~kMouseTapCandidate;
    last_press_pos = cursor_pos;
  } else if ((mouse_flags & kMouseTapCandidate) && distance(last_press_pos, cursor_pos) <= tap_cfg.tap_distance) {
    // Carries the index before the increment: three quick taps give RawTap 0 with Tap, RawTap 1
    // with DoubleTap, then RawTap 2 alone.
    post_gesture(window, gesture::RawTap{tap_count, cursor_pos}, cursor_pos, device_ty);
    // Halfway between press and release: (10, 10) and (14, 10) give (12, 10).
    const PointF m = midpoint(pp, cursor_pos);
    if (press->time_us + uint64_t{tap_cfg.long_press_ms} * 1000 < time) {
      // Held too long for a tap, and the timeout did not catch it.
      mouse_flags &= ~kMouseTapCandidate;
      last_press_pos = cursor_pos;
      post_gesture(window, gesture::LongTap{m}, pp, device_ty);
    } else {
      last_press_time = time;
      std::optional<GestureKind> g;
      if (tap_count == 0) {
        g = gesture::Tap{m};
        // Delayed so that a second press can still remove the key in on_press.
        presses.schedule(window, tap_cfg.single_tap_delay_ms,
                         {kSingleTapSource, RecognizedGesture{gesture::SingleTap{m}, 0, device_ty, pp}});
      } else if (tap_count == 1) {
        g = gesture::DoubleTap{m};
      }
      ++tap_count;
      mouse_flags &= ~kMouseTapCandidate;
      last_press_pos = cursor_pos;
      if (g) post_gesture(window, std::move(*g), pp, device_ty);
    }
  } else {
    // A zero time puts the next press outside the multi-tap window once the clock itself is past
    // that length.
    last_press_time = 0;
  }
  if (mouse_flags & kMouseDragging) {
    // The remaining samples must go out before RawDragEnd, and before finish() clears the list.
    flush_drag(window, pp, device_ty);
    mouse_flags &= ~kMouseDragging;
    post_gesture(window, gesture::RawDragEnd{cursor_pos}, pp, device_ty);
  }
  finish();
}

// Posts nothing itself: the caller sends the LongTap with the returned point. The flag set here
// makes the release send LongTapEnd.
PointF MouseGestures::take_long_press() {
  pending_long_press.reset();
  primary_long_pressed = true;
  mouse_flags &= ~kMouseTapCandidate;
  return cursor_pos;
}

void MouseGestures::long_press_now(WindowId window, PointerPressMap& presses) {
  // Copied because take_long_press empties the optional. Calling this with nothing pending is
  // undefined behaviour.
  const PointerPressMap::Key key = *pending_long_press;
  presses.remove(key.source, key.gesture);
  const PointF at = take_long_press();
  // The LongTap point is the cursor now, while the record keeps the position and device of the
  // press.
  post_app_event(ev::WindowGesture{window, RecognizedGesture{gesture::LongTap{at}, key.gesture.device_id,
                                                             key.gesture.device_ty, key.gesture.position}});
}

void MouseGestures::flush_drag(WindowId window, PointF position, uint8_t device_ty) {
  if (drag_samples.empty()) return;
  post_gesture(window, gesture::RawDrag{std::exchange(drag_samples, {})}, position, device_ty);
}

}  // namespace kgui
