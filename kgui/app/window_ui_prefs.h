#pragma once

// The stored UI preferences (kgui/ui/ui_components/ui_preferences/) applied to a window, and the window's theme
// set from any thread (its UI scale: `set_ui_scale` of window_services.h).
//
//   apply_ui_preferences_to_window(window);   // at creation: a stored scale and theme reach the new window
//   (void)apply_theme_on_main_thread(window, ThemeChoice::Dark)->wait();
//
// X11 gives a window no appearance of its own, so a stored theme has nothing to set before the native window
// exists: it reaches the window's view through `apply_theme_on_main_thread` once the window is made.
//
// Locks: the theme is set on the main thread in the application, window, view order of window_services.h.

#include <memory>

#include "kgui/app/window_state.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/ui/ui_components/ui_preferences/ui_prefs_store.h"

namespace kgui {

// Sets the window's theme on the main thread; the handle completes once it is set (or is dropped unset when the
// loop has ended). From the main thread itself the call is posted, never run inside the caller.
std::shared_ptr<MainCall<std::monostate>> apply_theme_on_main_thread(std::shared_ptr<WindowState> window,
                                                                     ThemeChoice choice);

// Reads the stored preferences once: a scale goes to `set_ui_scale`, a theme choice to
// `apply_theme_on_main_thread`, whose handle is not waited for.
void apply_ui_preferences_to_window(const std::shared_ptr<WindowState>& window);

}  // namespace kgui
