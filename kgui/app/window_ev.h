#pragma once

// The events of a window's pointer queue (pointer_dispatch.h): what the shell's window events, the gesture
// recognisers and the cursor tracking hand to the window, in the order they must be handled.

#include <cstdint>
#include <string>
#include <variant>

#include "kgui/app/gestures/mouse_gestures.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/widget_event.h"

namespace kgui {

namespace wev_item {
struct CursorMoved {
  PointF position;  // device pixels
};
struct CursorLeft {};
struct MouseWheel {
  bool pixels = false;  // else lines
  float dx = 0;
  float dy = 0;
  uint8_t phase = 1;  // 0 started, 1 moved, 2 ended, 3 cancelled
};
struct MouseInput {
  bool pressed = false;
  MouseButtonKind button;
};
struct Gesture {
  RecognizedGesture gesture;
};
// Files dragged from the desktop: a hovered path, a dropped one with the cursor (device pixels in the content
// area), the drag leaving or given up.
struct FileHover {
  std::string path;
  PointF cursor;
};
struct FileDrop {
  std::string path;
  PointF cursor;
};
struct FileHoverCancelled {};
// A raw touch for the widget that holds the touches: `RawTouch` with form = phase (0 started, 1 moved, 2 ended,
// 3 cancelled), values = (x, y, force, 0) in logical units, extra = the finger id.
struct RawTouchForWg {
  UiNode wg;
  PlainPayload touch;
};
// A pinch step for the pinch target (`Pinch`): phase 0 start, 1 change, 2 end, 3 cancel; the centre; the scale.
struct PinchTouchForWg {
  UiNode wg;
  uint32_t phase = 0;
  PointF centre;
  float scale = 1;
};
// The end of a run of wheel or touch scrolling, with the speed it ended at (logical units per second).
struct TouchWheelEnd {
  PointF velocity;
};
}  // namespace wev_item

using WindowEv = std::variant<wev_item::CursorMoved, wev_item::CursorLeft, wev_item::MouseWheel, wev_item::MouseInput,
                              wev_item::Gesture, wev_item::TouchWheelEnd, wev_item::FileHover, wev_item::FileDrop,
                              wev_item::FileHoverCancelled, wev_item::RawTouchForWg, wev_item::PinchTouchForWg>;

}  // namespace kgui
