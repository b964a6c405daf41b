#pragma once

// UiPreferences: the settings section for the look of every window, a column of two rows: "Theme color" with
// a select of Auto, Light and Dark, and the UI scale row. A choice is written to the UI preferences store (a
// failed save is logged, never fatal) and applied to the select's own window on the main thread (AppEvent 29
// for the theme; the scale select posts AppEvent 30 itself).
//
//   content.push_back(UiPreferences::new_boxed());
//
// The rows start from the stored choices: a theme that is not stored, or does not read back, shows Auto.

#include <cstdint>

#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/select.h"

namespace kgui {

// The theme choice's byte (0 Light, 1 Dark, 2 Auto) as option and key.
using ThemeSelect = Select<uint8_t, uint8_t>;

struct UiPreferences {
  static UiWidgetBox new_boxed();
};

}  // namespace kgui
