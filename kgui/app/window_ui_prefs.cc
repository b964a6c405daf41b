#include "kgui/app/window_ui_prefs.h"

#include "kgui/app/window_services.h"

namespace kgui {

std::shared_ptr<MainCall<std::monostate>> apply_theme_on_main_thread(std::shared_ptr<WindowState> window,
                                                                     ThemeChoice choice) {
  // The choice's values are the window's theme preferences: 0 light, 1 dark, 2 follow the system.
  return run_on_main_thread([window = std::move(window), choice] { set_theme(*window, static_cast<uint8_t>(choice)); });
}

void apply_ui_preferences_to_window(const std::shared_ptr<WindowState>& window) {
  const SavedUiPreferences saved = saved_ui_preferences();
  if (saved.scale) set_ui_scale(*window, *saved.scale);
  if (saved.theme) (void)apply_theme_on_main_thread(window, *saved.theme);
}

}  // namespace kgui
