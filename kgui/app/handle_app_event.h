#pragma once

// handle_app_event: the main thread's handling of one AppEvent, in the order the event loop delivers them.
//
// Tags 0 (exit), 1 (closure on the application), 2 and 3 (closures on a window found by root identity),
// 9 (context flags), 12 (status-pass request) and 32 (ignored) are handled here; the timer parts of 13 and 18
// too. Every other kind goes to its layer's arm (app_event_arms.h).
//
// Locks: `AppShared`, then a `WindowState`, then the view, then a context or node cell; the UI timer's lock
// is taken on its own, never with a window lock held. Closures of tags 1 and 3 run with no lock held; closures
// of tag 2 under the application, window, view and context locks.

#include "kgui/app_event/app_event.h"

namespace kgui {

void handle_app_event(AppShared& app, kshell::ActiveEventLoop& loop, AppEvent event);

// Tag 12's rule: the status pass is due 1,000 µs after `now`, or 8,000 µs after it when the previous pass
// began less than 8,000 µs before `now`.
uint64_t status_pass_due(uint64_t now, uint64_t last_status_pass_at);

}  // namespace kgui
