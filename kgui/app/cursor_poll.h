#pragma once

// Following the cursor outside the window's own events: while anyone holds a CursorTrackHandle, the UI timer
// has the main thread read the global cursor once per frame interval; each new position is emitted on the
// process-wide `cursor_pos_event`, and each tracking window's listener turns it into a point in its content.
//
//   CursorTrackHandle h = track_cursor_for(window_id);   // the poll runs while h (or another handle) lives
//   report_cursor_position({x, y});                       // what the poll does with each reading
//
// X11 offers no listen-only event tap, hence the poll. Positions are global desktop coordinates in points,
// origin at the top-left corner, y downwards.

#include <cstdint>

#include "kgui/app/app_shared.h"
#include "kgui/app/cursor_track.h"

namespace kgui {

// The poll's period: one frame at 60 Hz.
inline constexpr uint64_t kCursorPollUs = 16'667;

// The process-wide event of changed cursor positions (made on first use, kept for the process).
klib::TaskEvent<CursorPos>& cursor_pos_event();

// Stores `p` as the last position and emits it, unless it equals the last one exactly (NaN never does).
void report_cursor_position(CursorPos p);

// A hold on the cursor tracking for window `id`: its listener posts each position to the main thread for
// `apply_global_cursor_pos`; the first holder starts the poll.
CursorTrackHandle track_cursor_for(WindowId id);

// The position in the window's content (logical units) when the cursor is over it: to the file hover while
// files hover, else as a pointer move. A window that is gone or has no view ignores it.
void apply_global_cursor_pos(AppShared& app, CursorPos p, WindowId id);

}  // namespace kgui
