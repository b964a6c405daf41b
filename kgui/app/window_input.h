#pragma once

// WindowInput: one window's input record: the queue of pointer events and what handling them keeps (mouse
// gestures, press map, captures, the hover path), the keyboard state (keys held, modifiers, the focus time) and
// the input-method composition flag. Reached through the window's `press_tracking` slot, made on first use.
//
//   WindowInput& input = window_input(window);
//
// Main thread only: the window-event handling, the pointer dispatch and the press timeouts all run there.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kgui/app/file_drop.h"
#include "kgui/app/gestures/mouse_gestures.h"
#include "kgui/app/gestures/touch_recognizer.h"
#include "kgui/app/window_ev.h"
#include "kgui/app/window_state.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_physics/speed.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

class UiWidget;

// What the window-event handling asks of the native window at the time of an event. A window without a native
// window answers from `WindowInput::native_stand_in` when that is set (harness windows).
struct NativeWindowAnswers {
  bool maximized = false;
  bool key_window = false;        // the window has the keyboard focus
  bool occluded = false;          // hidden or minimised
  kshell::PointI inner_position;  // the content area's top-left corner on the screen, device pixels
  double scale = 1;               // device pixels per point
  PointF cursor;                  // the global cursor relative to the content area, device pixels
};

struct WindowKeyboardState {
  // Keys pressed while the window took key events, with the modifiers current at the press (a few entries).
  // The modifiers themselves live in the view's context (`UiContextMeta::key_modifiers`), where widgets read
  // them.
  std::vector<std::pair<PhysicalKey, KeyModifiers>> pressed_keys;
  bool window_focused = false;
  uint64_t focus_changed_at = 0;  // UI clock, µs
};

struct WindowEvItem {
  WindowEv ev;
  uint64_t timestamp = 0;  // UI clock when queued
  uint32_t try_count = 0;
};

class WindowInput final : public PressTracking {
 public:
  explicit WindowInput(WindowId id) : window_id(id) {}

  const WindowId window_id;
  std::deque<WindowEvItem> queue;
  bool draining = false;
  MouseGestures mouse;
  PointerPressMap presses;
  // The node that captured the current drag, if any.
  UiNode drag_capture;
  // The node that received each pointer's press, so that its release and taps go to it.
  std::vector<std::pair<MouseButtonKind, UiNode>> pointer_captures;
  // The node under the pointer and its ancestors from the root side, the target excluded.
  UiNode hover_target;
  std::vector<UiNode> hover_path;
  // Buffers of the walks made at every pointer move, kept for their capacity and empty between walks: the two
  // hover paths a hover walk compares, the widgets on a delivery's path, and the child indexes a path is
  // resolved from.
  std::array<std::vector<UiNode>, 2> spare_paths;
  std::vector<UiWidget*> widget_path;
  std::vector<uint32_t> index_path;
  std::optional<Offset> pointer_position;  // logical units

  // The wheel run under way: SDL reports no end of a wheel run, so one is made after a pause (pointer_dispatch).
  struct WheelRun {
    bool active = false;
    uint64_t last_at = 0;  // UI clock, µs
    PointF travel;         // logical units since the run began
    PointF tracked;        // the travel the speed tracker last took
    SpeedTracker speed;
  } wheel;

  FileDropState files;
  TouchRecognizer touch;

  WindowKeyboardState keyboard;
  // An input-method composition is open: a preedit with text came since the last commit.
  bool composing = false;
  // The content area's top-left corner on the screen, device pixels; taken when the window moves.
  kshell::PointI inner_position;
  std::optional<NativeWindowAnswers> native_stand_in;

  bool remove_press(uint64_t source, const RecognizedGesture& gesture) override;
  std::optional<PointF> take_mouse_long_press() override;
};

// The window's input record, made (and put in the window's `press_tracking` slot) on first use. The slot keeps
// it for the window's life: the reference holds as long as the caller holds the window's state.
WindowInput& window_input(WindowState& window);
// The same with the window's data already locked.
WindowInput& window_input(WindowState& window, WindowState::Data& locked);

}  // namespace kgui
