#pragma once

// MouseGestures: one window's mouse-button gesture state. Each press and release of the window becomes
// gesture records posted to the main thread (AppEvent 19): the button itself, taps with their index, Tap,
// DoubleTap, the long press and the end of a drag. Delayed outcomes (the long press, the single-tap
// confirmation) are press timeouts (AppEvent 20) through the UI timer, alive while their key is in the press map.
//
//   gestures.cursor_pos = {10, 10};                                  // written by the pointer dispatch
//   gestures.on_button(window_id, presses, 0, true, {0, 0}, now);    // primary press: a long press in 300 ms
//   gestures.on_button(window_id, presses, 0, false, {0, 0}, now + 100'000);  // RawTap 0, Tap; SingleTap later
//
// Main thread only, like the pointer dispatch that owns it.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/app_event/window_ids.h"

namespace kgui {

// A button: kind 0 primary, 1 to 4 the shell's other named buttons, 5 a button known by its code alone.
struct MouseButtonKind {
  uint16_t kind = 0;
  uint16_t code = 0;
  friend bool operator==(MouseButtonKind a, MouseButtonKind b) {
    return a.kind == b.kind && (a.kind != 5 || a.code == b.code);
  }
};

struct TapConfig {
  uint16_t long_press_ms = 300;
  uint16_t multi_tap_ms = 500;
  uint16_t single_tap_delay_ms = 300;
  uint16_t tap_distance = 8;  // logical units
};

// The press keys of pending press timeouts: source 0 a single-tap confirmation, 1 a mouse long press.
class PointerPressMap {
 public:
  struct Key {
    uint64_t source = 0;
    RecognizedGesture gesture;
  };
  // Puts the key in the map and the timeout into the UI timer, due `delay_ms` from the UI clock's now.
  void schedule(WindowId window, uint32_t delay_ms, Key key);
  // Removes the key; false when it was not there (its timeout has no effect then).
  bool remove(uint64_t source, const RecognizedGesture& gesture);
  void remove_source(uint64_t source);
  bool empty() const { return keys_.empty(); }

 private:
  std::vector<Key> keys_;
};

inline constexpr uint8_t kMouseTapCandidate = 0x01;
inline constexpr uint8_t kMouseDragging = 0x02;
inline constexpr uint8_t kMouseReleaseSuppressed = 0x04;

struct PressedButton {
  MouseButtonKind button;
  uint64_t time_us = 0;
  PointF position;
};

class MouseGestures {
 public:
  void on_button(WindowId window, PointerPressMap& presses, uint8_t device_ty, bool pressed, MouseButtonKind button,
                 uint64_t time_us);
  // Posts the pending drag samples as one RawDrag at `position`; the list is empty afterwards.
  void flush_drag(WindowId window, PointF position, uint8_t device_ty);
  // The primary press becomes a long press: the pending long press is dropped, the button recorded as long
  // pressed and no longer a tap; returns where the cursor is.
  PointF take_long_press();
  // The same for a long press found by a pointer move made after the deadline: its timeout is taken out of
  // `presses` and the LongTap is posted here. Only while a long press is pending.
  void long_press_now(WindowId window, PointerPressMap& presses);
  // Where the pressed button's entry is, or null.
  PressedButton* pressed(MouseButtonKind button);

  std::optional<PointerPressMap::Key> pending_long_press;
  std::vector<DragSample> drag_samples;
  std::vector<PressedButton> pressed_buttons;
  bool primary_long_pressed = false;
  PointF last_press_pos;
  uint64_t last_press_time = 0;
  PointF cursor_pos;
  TapConfig tap_cfg;
  uint16_t tap_count = 0;
  uint8_t mouse_flags = 0;

 private:
  void on_press(WindowId window, PointerPressMap& presses, uint8_t device_ty, MouseButtonKind button, uint64_t time);
  void on_release(WindowId window, PointerPressMap& presses, uint8_t device_ty, MouseButtonKind button, uint64_t time);
};

// Posts AppEvent 19 for the window with the gesture `ty` at `position`.
void post_gesture(WindowId window, GestureKind ty, PointF position, uint8_t device_ty);

float distance(PointF a, PointF b);

}  // namespace kgui
