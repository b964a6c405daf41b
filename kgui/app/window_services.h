#pragma once

// The window services the application events reach a window's view through: the theme preference, the
// input-method switch and caret area, the obscured area, and the context refreshes after a language change or
// a change that concerns every window (tags 21 to 24, 29, 35 and 36 of `AppEvent`; the arms are declared in
// app_event_arms.h).
//
//   set_theme(*window, 1);            // dark, whatever the system says; a second call changes nothing
//   set_ui_scale(*window, 1.25f);     // the window's root is asked for 1.25
//   ime_cursor_rect({10, 20, 1, 16}, 2.2f)   // -> {22, 44, 2, 35} device pixels
//
// Text input on X11: SDL keeps one text-input state for the process. It is started whenever a focused widget
// says whether it wants the input method (tag 22, either value) or places the caret (tag 21), and stopped when
// the focus leaves the window (`ClearFocus`, or a frame that ends with nothing focused). Switching the input
// method off (tag 22 with false) only drops compositions and the caret area: a field that takes no
// compositions still gets typed text, even after an earlier field's focus ended and stopped text input.
//
// Lock order as everywhere on the main thread: `AppShared`, `WindowState`, the view. Widgets are called with
// the view's lock alone.

#include <cstdint>

#include "kgui/app/window_state.h"

namespace kgui {

struct RectF;

// Theme preferences: 0 light, 1 dark, 2 follow the system.
inline constexpr uint8_t kThemeFollowSystem = 2;

// Stores the window's theme preference and installs the matching default theme in its view. Following the
// system takes `system_appearance`. Nothing changes when the preference already is `theme` (for 0 and 1: a
// fixed preference with the same lightness).
void set_theme(WindowState& window, uint8_t theme);

// Asks the window's root for the UI scale `scale` (AppEvent 30); a window without a view is left alone. Takes
// the window's lock alone: callable from any thread (the post does not block).
void set_ui_scale(WindowState& window, float scale);

// A caret rectangle in device pixels: logical units times `scale`, rounded half away from zero; positions
// saturate to the i32 range, sizes to [0, u32 max]; NaN gives 0.
struct ImeRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const ImeRect&, const ImeRect&) = default;
};
ImeRect ime_cursor_rect(const RectF& area, float scale);

}  // namespace kgui
