#pragma once

// Setting a window's native title from any thread.
//
//   if (!set_window_title_job("Knockrow - scene 3", window)) { /* the window is closing or closed */ }
//   set_window_title_blocking("Knockrow", window);   // the same, for callers that need no answer
//   set_window_ui_title(LcText{kTitleText, {}}, window);   // kept, and set again when the language changes
//
// On the main thread the title is set at once; on any other thread the call waits until the main thread has
// set it (so it must not be made from inside a main-thread call the main thread waits for). The window
// state's lock is held only to take the native window, never across the wait, so the main thread can keep
// using the state meanwhile; the native window's last reference is dropped on the main thread.

#include <memory>
#include <string>
#include <utility>

#include "kgui/ui/ui_str.h"

namespace kgui {

class AppShared;
struct WindowState;

// True when the window still had its native window, whose title is then `title`; false otherwise.
bool set_window_title_job(std::string title, const std::shared_ptr<WindowState>& window);

// Returns once the title is set (or the window found without its native window). Off the main thread it waits
// for the main thread; on the main thread it sets the title itself rather than waiting on its own queue.
inline void set_window_title_blocking(std::string title, const std::shared_ptr<WindowState>& window) {
  (void)set_window_title_job(std::move(title), window);
}

// Stores `title` as the window's title and sets the native title to it, resolved in the window's language
// (its view's context; a window without a view resolves it without a text lookup). Blocks as the job does.
void set_window_ui_title(UiStr title, const std::shared_ptr<WindowState>& window);

// Sets every window's native title again from its stored title, resolved in its view's current context: what
// a language change does once the contexts hold the new text lookup. Main thread.
void refresh_window_titles(AppShared& app);

}  // namespace kgui
