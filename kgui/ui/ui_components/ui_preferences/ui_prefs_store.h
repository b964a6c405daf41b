#pragma once

// The UI preferences every window starts with: the theme choice (key 1) and the UI scale (key 0), kept in
// their own keyed store file in the application data folder (kgui/platform/window_manage/keyed_store.h).
//
//   kgui::persist_ui_scale(1.25f);                 // stored as the text "1.25"
//   std::optional<float> scale = kgui::saved_ui_scale();
//
// No store lives between calls: every read loads the file and every change is written before returning.
// A missing or damaged file reads as empty, so the defaults hold (Auto theme, the window's own scale).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kgui {

enum class ThemeChoice : uint8_t { Light = 0, Dark = 1, Auto = 2 };

// The stored texts: the scale as the shortest decimal that reads back to the same f32, always with a
// fractional part ("1.0", "0.9"), "null" when not finite; the choice as the JSON text of an optional theme
// ("\"Light\"", "\"Dark\"", "null" for Auto).
std::string ui_scale_text(float scale);
std::optional<float> parse_ui_scale(std::string_view text);
std::string theme_choice_text(ThemeChoice choice);
std::optional<ThemeChoice> parse_theme_choice(std::string_view text);

// What a new window starts with, both read from one load of the file: key 0's scale, then key 1's choice; each
// absent when missing or not parsing.
struct SavedUiPreferences {
  std::optional<float> scale;
  std::optional<ThemeChoice> theme;
};
SavedUiPreferences saved_ui_preferences();

// Absent when key 1 is missing; Auto when its text does not parse.
std::optional<ThemeChoice> saved_theme_choice();
// Absent when key 0 is missing or not a number.
std::optional<float> saved_ui_scale();
// A failed save is logged at error level; the choice never ends the program.
void persist_ui_scale(float scale);
void persist_theme_choice(ThemeChoice choice);

}  // namespace kgui
