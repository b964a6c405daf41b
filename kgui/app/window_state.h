#pragma once

// WindowState: the shared record of one open window, a value of `AppShared`'s window map.
//
// Window creation fills it; the app layer reads what finding a window and closing it need. Guarded by its own
// lock, taken after `AppShared`'s and before the view's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/app_event/window_ids.h"
#include "kgui/ui/ui_context/gpu/window_surface.h"
#include "kgui/ui/ui_str.h"
#include "klib/sync/locks/tiny_lock.h"
#include "kshell/window/window.h"

namespace kgui {

class UiView;
class FrameTarget;

// What a press timeout (AppEvent 20) needs of the window's pointer input: its press map and mouse gestures.
// The window's input handling provides it; a window without one treats every press as already gone.
class PressTracking {
 public:
  virtual ~PressTracking() = default;
  // Removes the press that `gesture` was prepared for from the press map; false when it was no longer there.
  virtual bool remove_press(uint64_t source, const RecognizedGesture& gesture) = 0;
  // When the primary mouse button is still pressed and its pointer stayed within the tap distance until the
  // deadline: drops the pending long press, records the button as long pressed, clears bit 0 of the mouse flags
  // and returns the cursor position; otherwise nothing (while moves wait unread, the timeout comes again after
  // them).
  virtual std::optional<PointF> take_mouse_long_press() = 0;
};

struct WindowState {
  struct Data {
    // Emptied by the close; an empty slot means the window is closing or closed.
    std::shared_ptr<kshell::Window> native_window;
    // The window's surface and the choices made for it at creation. Declared after the native window so that
    // it goes first: a surface must not outlive its window.
    WindowSurface gpu;
    kgpu::Queue queue;
    double scale_factor = 1;
    bool maximized = false;
    // The options of the window's creation.
    bool relaxed_vsync = false;
    bool focus_on_create = false;
    bool option3 = false;
    std::shared_ptr<UiView> view;
    // The identity of the view's root node; 0 while no view is installed. A view's root node never changes.
    NodeIdentity root = 0;
    bool ime_allowed = false;
    // The title as given (window_title.h), resolved again in the window's language when that changes.
    std::optional<UiStr> title;
    // The theme preference (0 light, 1 dark, 2 follow the system) and what the system reports (0 or 1; X11
    // reports no appearance, so Light).
    uint8_t theme_pref = 2;
    uint8_t system_appearance = 0;
    kshell::PointI outer_position;
    kshell::SizeU inner_size;
    uint8_t pending_activity = 0;
    uint64_t frame_interval_us = 0;
    // A redraw is scheduled and has not run its pre-render loop yet (`full_frame_pending`).
    bool frame_pending = false;
    uint64_t last_frame_at = 0;  // UI clock, µs
    // Frame pacing (frame_pipeline.h): no frame cycle runs and nothing is presented while occluded.
    bool occluded = false;
    uint64_t last_frame_start = 0;  // UI clock, µs
    // Presentation retries in a row (frame_pipeline.h); shared with the retry the GPU's completion may call.
    std::shared_ptr<std::atomic<uint32_t>> frame_retries = std::make_shared<std::atomic<uint32_t>>(0);
    // Where frames go instead of the surface: an offscreen target in tests. Frames are presented only to a
    // window with a native window or such a target.
    std::shared_ptr<FrameTarget> frame_target;
    std::shared_ptr<PressTracking> press_tracking;
  };

  explicit WindowState(WindowId id) : window_id(id) {}

  const WindowId window_id;
  klib::TinyLock<Data> lock;
  std::atomic<uint32_t> resize_generation{0};
};

}  // namespace kgui
