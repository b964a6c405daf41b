#pragma once

// Setting a window's native title from any thread.
//
//   if (!set_window_title_job("Knockrow - scene 3", window)) { /* the window is closing or closed */ }
//
// On the main thread the title is set at once; on any other thread the call waits until the main thread has
// set it (so it must not be made from inside a main-thread call the main thread waits for). The window
// state's lock is held only to take the native window, never across the wait, so the main thread can keep
// using the state meanwhile; the native window's last reference is dropped on the main thread.

#include <memory>
#include <string>

namespace kgui {

struct WindowState;

// True when the window still had its native window, whose title is then `title`; false otherwise.
bool set_window_title_job(std::string title, const std::shared_ptr<WindowState>& window);

}  // namespace kgui
