#pragma once

// TouchRecognizer: one window's touch screen input, classified from the first finger down by the touch flags
// of the node under it: raw touches for a widget that wants them, a raw drag as gestures, a scroll as pixel
// wheel steps and a wheel end with the release speed, a tap handed to the mouse gestures, or a two-finger pinch
// for a pinch target.
//
//   std::vector<WindowEv> out;
//   input.touch.on_touch(window_id, {finger, TouchPhase::Started, point}, view_ctx, scale, now, hands, out);
//   for (WindowEv& e : out) dispatch_to_window(app, window_id, std::move(e));   // no lock held
//
// Gestures (RawDragStart, RawDrag, RawDragEnd) are posted as AppEvent 19 with device type 2; what goes to the
// window's queue is returned in `out`. Each gesture starts from the first finger down: the recogniser is reset
// after every tap, scroll, raw drag and pinch. Main thread only.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "kgui/app/gestures/mouse_gestures.h"
#include "kgui/app/gestures/pinch_recognizer.h"
#include "kgui/app/window_ev.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_physics/speed.h"

namespace kgui {

class UiContextData;

// The touch flags byte a widget sets on its node.
namespace touch_flag {
inline constexpr uint8_t kBlocks = 0x01;      // touches stop here
inline constexpr uint8_t kRawTouches = 0x02;  // wants every touch as is
inline constexpr uint8_t kScrollsX = 0x04;
inline constexpr uint8_t kScrollsY = 0x08;
inline constexpr uint8_t kRawDrag = 0x10;      // wants drags as gestures
inline constexpr uint8_t kDelayedDrag = 0x20;  // ... only once the finger leaves the tap radius
inline constexpr uint8_t kPinch = 0x40;
inline constexpr uint8_t kAny = 0x7f;
}  // namespace touch_flag

// Logical units.
struct TouchTapCfg {
  uint16_t tap_radius = 16;
  uint16_t tap_max_radius = 32;
};

enum class TouchState : uint8_t { Idle, Scrolling, RawDragging, TapRelease, RawTouching, Pinching, Ignoring };

struct TouchPoint {
  uint64_t finger = 0;
  TouchPhase phase = TouchPhase::Started;
  PointF point;  // logical units
  float force = 0;
};

// What a tap is handed to: the window's mouse gestures and their press map. The scroll steps move the mouse
// gestures' `cursor_pos` too: it is the one pointer position wheel events are delivered at.
struct TapHands {
  MouseGestures& mouse;
  PointerPressMap& presses;
};

class TouchRecognizer {
 public:
  // `ctx` is the view's context, for the hit tests; `scale` its device pixels per unit.
  void on_touch(WindowId window, const TouchPoint& t, const UiContextData& ctx, float scale, uint64_t now,
                TapHands hands, std::vector<WindowEv>& out);
  void reset();

  TouchState state = TouchState::Idle;
  TouchTapCfg tap_cfg;
  struct Tracked {
    uint64_t finger = 0;
    uint64_t start_us = 0;
    PointF start;
  };
  std::optional<Tracked> tracked;
  std::vector<DragSample> tap_samples;
  SpeedTracker speed;
  std::optional<PinchRecognizer> pinch;
  std::unordered_set<uint64_t> raw_ids;
  UiNode raw_target;
  UiNode pinch_target;
  PointF last_position;

 private:
  void idle(WindowId window, const TouchPoint& t, const UiContextData& ctx, uint64_t now, std::vector<WindowEv>& out);
  void tracked_step(WindowId window, const TouchPoint& t, float scale, uint64_t now, TapHands hands,
                    std::vector<WindowEv>& out);
  void raw_touch(const TouchPoint& t, std::vector<WindowEv>& out);
  void begin_pinch(WindowId window, PointF at);
  void feed_pinch(const TouchPoint& t, std::vector<WindowEv>& out);
};

}  // namespace kgui
