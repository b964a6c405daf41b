#pragma once

// Frame bookkeeping of the application: whether the animation tick runs, how often, and how busily the UI
// timer polls while the application is in front.
//
// - `sync_animation_tick`: starts the UI timer's tick when some window's root wants animation frames, stops it
//   when none does. Called only when the wanted state differs, so a steady animation costs no lock traffic.
// - `update_frame_interval`: 7/8 of the window's display refresh period; the tick interval only ever shrinks.
// - `schedule_activity_refresh`: 5 ms later (a UI-timer callback posting to the main thread), reads whether a
//   window has the focus or is visible and hands that to the UI timer's poll modes. Run for each new window and
//   on its focus and occlusion changes.
// - `after_frame`: a window's post-frame bookkeeping (the tick, focus loss, the frame-pending flag).

#include <cstdint>
#include <memory>

#include "kgui/app/app_shared.h"
#include "kgui/app/window_state.h"

namespace kgui {

class UiView;

// Whether the view's root node wants animation frames (its own or subtree interest has 0x08). The widget core
// defines it; main thread, with the window's lock held.
bool view_wants_animation_frames(UiView& view);

void sync_animation_tick(AppShared& app);

// Returns the interval derived from the window's display, or nothing when the display gives no rate.
std::optional<uint64_t> update_frame_interval(WindowState& window);

void schedule_activity_refresh();

// What the activity refresh found: a window has the input focus / some window is visible.
struct AppActivity {
  bool focused = false;
  bool active = false;
};
// Reads the windows' flags (main thread).
AppActivity read_app_activity(AppShared& app);
// Stores the flags in the UI timer when they changed (poll fast while focused, medium while focused or
// visible) and then wakes a waiting timer thread when it is to poll at medium pace.
void apply_app_activity(AppActivity activity);

// What `after_frame` needs to know of the window's root after a frame.
struct FrameOutcome {
  uint16_t changed = 0;          // the status bits the frame handled
  bool rendered = false;         // the frame was presented
  bool wants_animation = false;  // the root's own or subtree interest has 0x08
  bool root_focused = false;     // the root's own or subtree status has 0x100
};
// Steps of the post-frame bookkeeping that belong to the application: the tick, turning text input off when
// the focus left, the frame-pending flag and time. The frame pipeline adds the redraw timer and the focus walk.
// Returns whether the caller should schedule a redraw (dirty and not rendered).
bool after_frame(AppShared& app, WindowState& window, const FrameOutcome& frame);

}  // namespace kgui
