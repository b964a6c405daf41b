#pragma once

// A live window's geometry as a WindowRectStatus, and a status put back onto a window.
//
//   WindowRectStatus now = kgui::take_window_rect_snapshot(*native);   // main thread
//   kgui::apply_window_rect_status(*native, stored);                    // main thread
//
// Both call SDL's video functions, so they run on the main thread, with the window's WindowState locked by the
// caller. Sizes are physical pixels; positions are the window shell's screen coordinates.

#include "kgui/platform/window_manage/window_rect_status.h"
#include "kshell/window/window.h"

namespace kgui {

// Maximized flag; content position and size; frame position (the content position when the window manager
// has not framed the window) and frame size (content plus borders, at the window's scale, rounded).
WindowRectStatus take_window_rect_snapshot(const kshell::Window& window);

// Maximizes the window when the status says so; otherwise, when the stored frame has a width, fits the stored
// geometry onto the bounds of the display that holds the window (`fit_to_display`) and applies it, or applies
// it as stored when SDL cannot say which display that is.
void apply_window_rect_status(kshell::Window& window, const WindowRectStatus& status);

}  // namespace kgui
