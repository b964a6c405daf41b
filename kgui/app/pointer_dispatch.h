#pragma once

// The window's queued pointer input: events of the mouse, the wheel and recognised gestures go into the
// window's queue (`dispatch_to_window`) and are handled at once, in order, on the main thread
// (`process_window_events`): hover tracking, pointer moves, drag recognition, the wheel, buttons through
// MouseGestures, and gestures with their captures.
//
//   dispatch_to_window(app, id, wev_item::CursorMoved{{120, 80}});   // device pixels
//   dispatch_to_window(app, id, wev_item::MouseInput{true, {0, 0}});
//
// An event that cannot be delivered yet (no view, a target's path not resolved) goes back to the head of the
// queue and is retried through the UI timer (AppEvent 7); it is tried at most 33 times, then dropped with an
// error record, and the events behind it go on.
//
// Locks: no window or application lock is held while widgets run; widgets are called with the view's lock, as
// everywhere. A dispatch made from inside a handler only appends: the pass already draining the queue takes it
// in order. Main thread only.

#include <cstdint>

#include "kgui/app/app_shared.h"
#include "kgui/app/window_input.h"
#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {

// A wheel run ends when no wheel event came for this long; its end goes to the widgets as a TouchWheelEnd.
inline constexpr uint64_t kWheelPauseUs = 100'000;

// An event is put back at most this many times.
inline constexpr uint32_t kWindowEventTryLimit = 32;

// Appends to the window's queue and processes it (unless a pass is already draining it). The event is taken
// as made now, or at `made_at` (UI clock) when the shell knows when it was made.
void dispatch_to_window(AppShared& app, WindowId id, WindowEv ev);
void dispatch_to_window(AppShared& app, WindowId id, WindowEv ev, uint64_t made_at);
void process_window_events(AppShared& app, WindowId id);
// The same for a window already looked up, with its input record.
void dispatch_to_window(WindowState& window, WindowInput& input, WindowEv ev, uint64_t made_at);
void process_window_events(WindowState& window, WindowInput& input);

// Moves the hover to `target` (empty: to nothing): leave events to the nodes left, deepest first, then enter
// events to the nodes entered, root side first. Called with the view locked; widgets run under that lock.
void update_pointer_path(WindowInput& input, UiView& view, UiView::Data& v, const UiNode& target, uint64_t now);

// After a frame moved things under a still pointer: the hover goes to what is under the last pointer position
// now, and a newly hovered widget gets a pointer move there. Takes the view's lock.
void refresh_window_hover(WindowState& window, UiView& view);

}  // namespace kgui
