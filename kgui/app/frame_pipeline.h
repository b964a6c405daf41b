#pragma once

// The frame pipeline of a window: turns the requests collected in its node words into frames.
//
//   post_app_event(ev::RequestStatusPass{root});   // -> status pass -> after_frame -> schedule_redraw_timer
//   // the timer posts ev::Redraw{root} -> redraw_window: status passes and frame cycles, then presentation
//
// - `redraw_window` (AppEvent 6): the pre-render loop of status passes and frame cycles until the root's words
//   are clear of DIRTY, TREE_CHANGED and UPDATE_REQUEST, then the presentation.
// - `render_only_frame` (AppEvent 10): records the widgets again without layout and presents.
// - `render_frame_now` (AppEvent 11): presents what is recorded.
// - `status_pass_window` (AppEvent 13): a full status pass and the post-frame bookkeeping.
//
// Pacing: frames of a window start at least two thirds of `frame_interval_us` apart (a redraw or render-only
// frame that comes sooner re-arms its timer); a presentation waits for a whole interval after the last frame
// start through a delayed frame (kind 2) instead of blocking. A skipped frame (render_frame_to_gpu) is retried
// by one rule whatever skipped it: 1, 2 and 3 intervals later (kind 3), and after that not until a frame is
// presented; three frames on the GPU ask again when one completes, through the same count.
//
// Locks: main thread. Windows are found under the application's lock, which is released before any widget
// code; widget passes run with only the view's lock (which is the context's lock) held; the window's lock is
// taken before the view's and never while widgets run. The UI timer's lock is taken alone.

#include <cstdint>
#include <memory>

#include "kgui/app/app_shared.h"
#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {

// Redraw (frame timer kind 0), due 1,000 µs ahead, or 10,000 µs when the last redraw ran less than 10,000 µs
// ago. A pending redraw keeps its due time; a redraw that was added cancels a pending render-only frame.
void schedule_redraw_timer(NodeIdentity root);
// Render-only frame (frame timer kind 1) due 6,000 µs ahead, unless one is pending.
void schedule_render_timer(NodeIdentity root);

void redraw_window(AppShared& app, NodeIdentity root);

struct PreRenderResult {
  uint16_t bits = 0;                    // what the loop's status passes handled
  std::shared_ptr<WindowState> window;  // empty when the window was not found or the frame was put off
};
PreRenderResult run_pre_render(AppShared& app, NodeIdentity root);

void render_only_frame(AppShared& app, NodeIdentity root);
void render_frame_now(AppShared& app, NodeIdentity root);
void status_pass_window(AppShared& app, const std::shared_ptr<WindowState>& window,
                        const std::shared_ptr<UiView>& view);

// Dispatches animation frames when the root wants them and a whole interval passed since the last dispatch;
// the running tick then counts from `now`. With the view locked.
void animation_tick_if_due(UiView::Data& view, uint64_t frame_interval_us, uint64_t now);

// Recomputes every window's frame interval from its display (with `skip_one`, all but window `id`) and
// schedules a redraw of each window with a view.
void refresh_frame_timing(AppShared& app, bool skip_one, WindowId id);

}  // namespace kgui
