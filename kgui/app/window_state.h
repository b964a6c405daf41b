#pragma once

// WindowState: the shared record of one open window, a value of `AppShared`'s window map.
//
// Window creation fills it; the app layer reads what finding a window and closing it need. Guarded by its own
// lock, taken after `AppShared`'s and before the view's.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kgui/app/owned_lock.h"
#include "kgui/ui/ui_context/gpu/window_surface.h"
#include "kshell/window/window.h"

namespace kgui {

class UiView;

using WindowId = uint64_t;
// The identity of a node cell (its address, used only as an opaque key).
using NodeIdentity = std::uintptr_t;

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
    kshell::PointI outer_position;
    kshell::SizeU inner_size;
    uint8_t pending_activity = 0;
    uint64_t frame_interval_us = 0;
    bool frame_pending = false;
    uint64_t last_frame_at = 0;  // UI clock, µs
  };

  explicit WindowState(WindowId id) : window_id(id) {}

  const WindowId window_id;
  OwnedTinyLock<Data> lock;
  std::atomic<uint32_t> resize_generation{0};
};

}  // namespace kgui
