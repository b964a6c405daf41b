#pragma once

// The window-event handling: what becomes of each event the shell reports for a window (`handle_window_event`,
// declared in event_loop.h): a change of the window's own state, a keyboard, text or input-method event for
// the focused widget, or work for the pointer dispatch.
//
//   resize_or_rescale_window(app, id, true, 2.0);   // posts the deferred geometry event with scale 2048
//   mark_window_state(app, id, kWindowFocusChanged); // delivered at once on a focus gain, else 30 ms later
//
// Window-state flags gather in `WindowState::Data::pending_activity` and reach the widgets as one kind-23 event.
// The keyboard state and the native window's stand-in of harness windows live in the window's `WindowInput`.
//
// Keys: a press counts only while the window is focused and 50 ms after the focus arrived (a key that brought
// the focus or was held across it is not the widget's). A release is delivered when its press was recorded,
// whatever the focus, so a key held while the focus goes is still released for its widget. Text of a key press
// is delivered under its own filter either way.
//
// Locks: windows are found under the application's lock and each lock is released before widget code runs;
// widgets are called with the view's lock alone, so a handler may find its window or post without deadlock.
// Main thread only.

#include <cstdint>
#include <memory>

#include "kgui/app/app_shared.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/widget_event.h"

namespace kgui {

class UiView;

inline constexpr uint8_t kWindowMoved = 0x01;
inline constexpr uint8_t kWindowResized = 0x02;
inline constexpr uint8_t kWindowFocusChanged = 0x04;
inline constexpr uint8_t kWindowModifiersChanged = 0x08;
inline constexpr uint8_t kWindowOcclusionChanged = 0x10;

// A key press within this time after the focus arrived is not delivered.
inline constexpr uint64_t kFocusKeyGuardUs = 50'000;

// Checks the maximized state (`WindowState` to the widgets when it changed) and posts the deferred geometry event
// (30 ms, one per window) with the scale in 1/1024 units when `scale_changed`.
void resize_or_rescale_window(AppShared& app, WindowId id, bool scale_changed, double scale);

// ORs `flags` into the pending window-state flags and schedules their delivery.
void mark_window_state(AppShared& app, WindowId id, uint8_t flags);

// Reports where the pointer rests when it is over the window, as a pointer move. A window shown under a resting
// pointer had the pointer's entry before the window was registered, and that entry was dropped: without this,
// a press before the first move would land where no pointer was seen.
void report_resting_pointer(AppShared& app, WindowId id);

// Stores the modifier word and keys in the window's context (`UiContextMeta::key_modifiers`), where widgets read
// them; nothing without a view.
void set_window_modifiers(AppShared& app, WindowId id, KeyModifiers modifiers);

// Delivers a keyboard-class event (`Key` to `TextInputRequest`) to the focused node and bubbles it; when nothing took
// it, to the first key listener of the topmost layer. Takes the view's lock.
void deliver_to_focused(UiView& view, WidgetEventItem event, uint64_t now);

// The scale as the geometry event carries it: times 1024, rounded half away from zero, within u32.
uint32_t scale_to_fixed(double scale);

}  // namespace kgui
